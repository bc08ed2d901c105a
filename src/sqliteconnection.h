#pragma once

#include <QSqlDatabase>
#include <QString>

// A new SQLite connection of that name, not yet open. Every connection of
// the process is added through here.
QSqlDatabase addSqliteConnection(const QString& name);
