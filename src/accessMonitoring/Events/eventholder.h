#pragma once

#include "accessMonitoring/Events/event.h"

#include <memory>

// The process-wide slot that turns one journal row at a time into the event
// of its type. Unguarded: one thread reads the journal at a time (the
// command channel's in the service, the GUI thread in the settings window),
// and a reader takes every text of a row before it hands over the next one.
class EventHolder
{
public:
    static EventHolder* instance();

    // Replaces the held event by the event of the record's type.
    void setRecord(const AccessHistoryRecord& record);
    bool isValid() const { return m_event != nullptr; }

    // The held event's texts; only while isValid().
    QString getDate() const { return m_event->getDate(); }
    QString getUser(bool* skip) const { return m_event->getUser(skip); }
    QString getEventName() const { return m_event->getEventName(); }
    QString getAccessObject() const { return m_event->getAccessObject(); }
    QString getIp() const { return m_event->getIp(); }
    QString getAddInfo() const { return m_event->getAddInfo(); }
    QColor getColor() const { return m_event->getColor(); }

private:
    EventHolder() = default;

    std::unique_ptr<Event> m_event;
};
