#pragma once

#include "accessMonitoring/Events/event.h"

#include <memory>

// The slot that turns one journal row at a time into the event of its type.
// Journal readers run on several threads at once (the client query also
// arrives as a text request of the file channel, on that connection's
// thread), so each thread has a holder of its own: a reader never sees
// another reader's row. A reader takes every text of a row before it hands
// over the next one.
//
// Reading the journal never writes to it: the format complaints of a
// malformed row go to the log only, never become journal rows of their own.
class EventHolder
{
public:
    // The calling thread's holder.
    static EventHolder* instance();

    // Replaces the held event by the event of the record's type.
    void setRecord(const AccessHistoryRecord& record);
    bool isValid() const { return m_event != nullptr; }

    // The held event's texts; only while isValid().
    QString getDate() const;
    QString getUser(bool* skip) const;
    QString getEventName() const;
    QString getAccessObject() const;
    QString getIp() const;
    QString getAddInfo() const;
    QString getAddInfoForTable() const;
    QString getAddInfoForClients() const;
    QColor getColor() const;

private:
    EventHolder() = default;

    std::unique_ptr<Event> m_event;
};
