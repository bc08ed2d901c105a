/*
 * Hands the parent to QObject, which then deletes the model along with that parent.
 */
#include "holidays/abstractholidaymodelobject.h"

AbstractHolidayModelObject::AbstractHolidayModelObject(QObject* parent)
    : QObject(parent)
{
}
