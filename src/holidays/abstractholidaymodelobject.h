#pragma once

#include <QObject>

#include "holidays/iholidaymodel.h"

// A holiday model that can be owned like any QObject.
class AbstractHolidayModelObject : public QObject, public IHolidayModel
{
    Q_OBJECT

public:
    explicit AbstractHolidayModelObject(QObject* parent = nullptr);
};
