/*
 * Starts three texts empty, so left unset they store '', not NULL.
 */
#include "accessMonitoring/accesshistoryrecord.h"

AccessHistoryRecord::AccessHistoryRecord()
    : full_name(QStringLiteral(""))
    , tag(QStringLiteral(""))
    , add_info(QStringLiteral(""))
{
}
