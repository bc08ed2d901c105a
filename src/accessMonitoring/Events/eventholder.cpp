#include "accessMonitoring/Events/eventholder.h"

#include "accessMonitoring/Events/eventedituser.h"
#include "accessMonitoring/Events/eventkinds.h"
#include "accessMonitoring/accesseventtype.h"

namespace {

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
    return std::make_unique<EventDefault>(record);
}

} // namespace

EventHolder* EventHolder::instance()
{
    static EventHolder holder;
    return &holder;
}

void EventHolder::setRecord(const AccessHistoryRecord& record)
{
    m_event.reset();
    m_event = makeEvent(record);
}
