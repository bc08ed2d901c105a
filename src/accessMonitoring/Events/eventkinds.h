/*
 * Words each kind of journal row by overriding Event's virtual getters. The constructors only pass
 * the record to Event; the getters work from the inherited fields and build their text afresh on
 * each call, so these classes add no state of their own. makeEvent() in eventholder.cpp chooses
 * the class by the row's type, and EventHolder calls the getters. Where a class does not declare a
 * getter, Event's own version answers.
 */
#pragma once

#include "accessMonitoring/Events/event.h"

// The event classes of the journal's event types, one per type (the user
// edit has a file of its own). Each knows how its writers store the row.

// Event type 0.
class EventLogin : public Event
{
public:
    explicit EventLogin(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAccessObject() const override;
    QString getAddInfo() const override;
    QString getAddInfoForTable() const override;
};

// Event type 1.
class EventLogout : public Event
{
public:
    explicit EventLogout(const AccessHistoryRecord& record) : Event(record) {}
    // Success is action 1 here, while EventLogin takes 0 as success; with another action the name
    // and the text both turn to the error.
    QString getEventName() const override;
    QString getAccessObject() const override;
    QString getAddInfo() const override;
};

// Event type 11: the server's own error lines, which name no user.
class EventErrorServer : public Event
{
public:
    explicit EventErrorServer(const AccessHistoryRecord& record) : Event(record) {}
    QString getUser(bool* skip) const override;
    QString getEventName() const override;
    QString getAccessObject() const override;
    QString getAddInfo() const override;
    QString getAddInfoForTable() const override;
    QString getAddInfoForClients() const override;
};

// Event type 14: an entry of a catalog created, deleted or edited; the
// catalog action comes from add_info, so does the colour.
class EventCatalogEdit : public Event
{
public:
    explicit EventCatalogEdit(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAccessObject() const override;
    // The attribute with its old and new value is added only for action 2 and exactly three
    // params; otherwise the record type stands alone.
    QString getAddInfo() const override;
    QColor getColor() const override;

private:
    int catalogAction() const;
};

// Event type 15: a change in the firm collections.
class EventFirmSb : public Event
{
public:
    explicit EventFirmSb(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    // Puts a "/" before the path, but an empty full_name stays empty instead of becoming a lone
    // slash.
    QString getAccessObject() const override;
    QString getAddInfo() const override;
    QColor getColor() const override;

private:
    // Read from the same add_info item as in EventCatalogEdit, but 3 (opening or moving) and 4
    // (viewing) are known here as well; another number leaves the brackets in getAddInfo() empty.
    int catalogAction() const;
};

// Any event type without a class of its own.
class EventDefault : public Event
{
public:
    explicit EventDefault(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAccessObject() const override;
    QString getAddInfo() const override;
};

// Event type 2.
class EventCreateDoc : public Event
{
public:
    explicit EventCreateDoc(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 3. Name and text both pass through the refusal helpers, so one class serves versions
// made and requests refused. A message file line is added only if params holds exactly its kind
// and number.
class EventCreateVer : public Event
{
public:
    explicit EventCreateVer(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 4.
class EventDeleteDoc : public Event
{
public:
    explicit EventDeleteDoc(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 5. Calls getDocParamsText() with true, where the classes for new and deleted
// documents pass false.
class EventEditDoc : public Event
{
public:
    explicit EventEditDoc(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 6, done or refused. The text needs exactly two params, document kind and version;
// with another count the version part is empty.
class EventViewDoc : public Event
{
public:
    explicit EventViewDoc(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 7. Shows the third item of add_info, and nothing unless there are exactly three.
class EventCreateFolder : public Event
{
public:
    explicit EventCreateFolder(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 8. Has no additional text.
class EventDeleteFolder : public Event
{
public:
    explicit EventDeleteFolder(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 9. Shares the attribute text of EventEditDoc.
class EventEditFolder : public Event
{
public:
    explicit EventEditFolder(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 10, done or refused.
class EventSaveToFile : public Event
{
public:
    explicit EventSaveToFile(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 12. full_name carries the number of the error kind, not an object, so
// getAccessObject() is empty and getAddInfo() puts the kind before the message.
class EventErrorClient : public Event
{
public:
    explicit EventErrorClient(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAccessObject() const override;
    QString getAddInfo() const override;
};

// Event type 13. From "editor=1;type=2;mode=0;print_path=/a" the text takes the name of kind 2,
// the text of editor 1 and "/a"; mode must be present but is not shown.
class EventPrint : public Event
{
public:
    explicit EventPrint(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 16.
class EventEditPermission : public Event
{
public:
    explicit EventEditPermission(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 17. Parsed by the same function as EventPrint, so a change to that stored format
// affects both.
class EventOutputToPrinter : public Event
{
public:
    explicit EventOutputToPrinter(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 19.
class EventCreateCumulStatement : public Event
{
public:
    explicit EventCreateCumulStatement(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};

// Event type 20.
class EventCreateBuilding : public Event
{
public:
    explicit EventCreateBuilding(const AccessHistoryRecord& record) : Event(record) {}
    QString getEventName() const override;
    QString getAddInfo() const override;
};
