/*
 * Storage for the process-wide texts and the current administrator's record.
 */
#include "texts.h"

const QString g_serviceName = QStringLiteral("ZimStorageServer");
QString g_logFilePath = QStringLiteral("output.log");
const QString g_holidaysTable = QStringLiteral("holidays");

AdminRecord g_currentAdmin;
