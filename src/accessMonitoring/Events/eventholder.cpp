/*
 * Picks the event class for a journal row and passes every question about the row on to it.
 * setRecord() has makeEvent() build the event, which the holder owns until the next setRecord()
 * call; the getters forward to it through Event's virtual methods. setRecord() must come first,
 * because a new holder is empty and the getters use m_event without a check.
 */
#include "accessMonitoring/Events/eventholder.h"

#include "accessMonitoring/Events/eventedituser.h"
#include "accessMonitoring/Events/eventkinds.h"
#include "accessMonitoring/accesseventtype.h"
#include "accessMonitoring/journalwritescope.h"

namespace {

// Maps the stored type number to its class: 18 gives EventEditUser, while 21 matches no case and
// falls through to EventDefault. The switch has no default label, so a compiler's switch warning
// can point out an enumerator that lacks a case.
std::unique_ptr<Event> makeEvent(const AccessHistoryRecord& record)
{
    switch (static_cast<AccessEventType>(record.event_type)) {
    case AccessEventType::Login:
        return std::make_unique<EventLogin>(record);
    case AccessEventType::Logout:
        return std::make_unique<EventLogout>(record);
    case AccessEventType::CreateDoc:
        return std::make_unique<EventCreateDoc>(record);
    case AccessEventType::CreateVer:
        return std::make_unique<EventCreateVer>(record);
    case AccessEventType::DeleteDoc:
        return std::make_unique<EventDeleteDoc>(record);
    case AccessEventType::EditDoc:
        return std::make_unique<EventEditDoc>(record);
    case AccessEventType::ViewDoc:
        return std::make_unique<EventViewDoc>(record);
    case AccessEventType::CreateFolder:
        return std::make_unique<EventCreateFolder>(record);
    case AccessEventType::DeleteFolder:
        return std::make_unique<EventDeleteFolder>(record);
    case AccessEventType::EditFolder:
        return std::make_unique<EventEditFolder>(record);
    case AccessEventType::SaveToFile:
        return std::make_unique<EventSaveToFile>(record);
    case AccessEventType::ErrorServer:
        return std::make_unique<EventErrorServer>(record);
    case AccessEventType::ErrorClient:
        return std::make_unique<EventErrorClient>(record);
    case AccessEventType::Print:
        return std::make_unique<EventPrint>(record);
    case AccessEventType::CatalogEdit:
        return std::make_unique<EventCatalogEdit>(record);
    case AccessEventType::FirmSb:
        return std::make_unique<EventFirmSb>(record);
    case AccessEventType::EditPermission:
        return std::make_unique<EventEditPermission>(record);
    case AccessEventType::OutputToPrinter:
        return std::make_unique<EventOutputToPrinter>(record);
    case AccessEventType::EditUser:
        return std::make_unique<EventEditUser>(record);
    case AccessEventType::CreateCumulStatement:
        return std::make_unique<EventCreateCumulStatement>(record);
    case AccessEventType::CreateBuilding:
        return std::make_unique<EventCreateBuilding>(record);
    }
    // An unknown type still gets an event, so isValid() holds after setRecord() whatever number
    // the row carries.
    return std::make_unique<EventDefault>(record);
}

} // namespace

EventHolder* EventHolder::instance()
{
    // Built on a thread's first call and destroyed when that thread ends, so the pointer must not
    // be kept for use on another thread.
    static thread_local EventHolder holder;
    return &holder;
}

void EventHolder::setRecord(const AccessHistoryRecord& record)
{
    // The old event goes before the new one is built: should building throw, the holder is left
    // empty and isValid() says so, rather than still showing the previous row.
    m_event.reset();
    m_event = makeEvent(record);
}

// Every getter runs inside a journal write scope: the lines a malformed row
// logs stay out of the journal, so reading a row twice adds no rows.
QString EventHolder::getDate() const
{
    // As a local, the scope lasts until the returned text has been built, so it covers the whole
    // call.
    JournalWriteScope scope;
    return m_event->getDate();
}

QString EventHolder::getUser(bool* skip) const
{
    // EventErrorServer leaves the skip flag untouched, so the caller has to give it a value before
    // the call.
    JournalWriteScope scope;
    return m_event->getUser(skip);
}

QString EventHolder::getEventName() const
{
    JournalWriteScope scope;
    return m_event->getEventName();
}

QString EventHolder::getAccessObject() const
{
    JournalWriteScope scope;
    return m_event->getAccessObject();
}

QString EventHolder::getIp() const
{
    JournalWriteScope scope;
    return m_event->getIp();
}

QString EventHolder::getAddInfo() const
{
    JournalWriteScope scope;
    return m_event->getAddInfo();
}

QString EventHolder::getAddInfoForTable() const
{
    JournalWriteScope scope;
    return m_event->getAddInfoForTable();
}

QString EventHolder::getAddInfoForClients() const
{
    JournalWriteScope scope;
    return m_event->getAddInfoForClients();
}

QColor EventHolder::getColor() const
{
    // A colour can need parsing too: the catalog and firm collection events read their action from
    // add_info, and a malformed one is logged here.
    JournalWriteScope scope;
    return m_event->getColor();
}
