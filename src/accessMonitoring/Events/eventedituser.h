#pragma once

#include "accessMonitoring/Events/event.h"

// Event type 18: a user edited in the settings window. The row names the
// administrator (first params item), the edited login (full_name) and the
// changed fields as "##"-joined triples of code, first and second value.
class EventEditUser : public Event
{
public:
    explicit EventEditUser(const AccessHistoryRecord& record);

    QString getUser(bool* skip) const override;
    QString getEventName() const override;
    QString getAccessObject() const override;
    QString getAddInfo() const override;

    // The title of a field code; empty for a field that is not shown.
    static QString getFieldTitle(int code);
    static QString getValueChangeText(int code, const QString& first, const QString& second);

private:
    QString getUserChangesText() const;
};
