#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The answers of the news and notification requests. Tree form.
namespace CmdCreator {

// One "news" per text; then, while a stop of the server is scheduled, the
// time of day at which it stops.
QString showLastNews(const QStringList& news);
// One "item" per document id text whose notifications were switched off.
QString notificationStatusOff(const QStringList& ids);
// The user's e-mail address and the watched documents as (id, path).
QString showNotificationSettings(const QString& email,
                                 const QList<QPair<qint64, QString>>& watchedDocs);

} // namespace CmdCreator
