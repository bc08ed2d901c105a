#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class DocInfo;
class SessionUserInfo;
struct StatusInfo;
class UserInfo;

// The texts of the news: what people read about an event of the news
// journal, in letters and in the client's news view.
namespace MailUtils {

// One event as a small HTML document: the object, who acted, what was done
// and when, and a table of old and new values where properties changed.
// viewer is the user the text is made for (paths from the viewer's root,
// anonymous checkers hidden), or -1 for nobody in particular.
QString newsToHtml(int action, const QString& params, qint64 authorId, const QString& date, qint64 docId,
                   qint64 viewerId);

// Whether the user is shown to the viewer as "Скрыто" in a document of that
// status: the status is anonymous, the two are of different groups and the
// viewer may not ignore the checking's limits.
bool isUserHidden(qint64 userId, qint64 viewerId, const StatusInfo& status);

// Whether the user may read the document's news: some access to it, or the
// document waits for the user as its responsible person or checker, or for
// the user's group when the user assigns checkers.
bool maySeeNews(const DocInfo& doc, const UserInfo& user, const SessionUserInfo& session);

// Appends to news one text per news item newer than stamp ("yyyyMMddhhmmss")
// about the watched documents that the user may see, and per check news of
// the user, each once; none of the user's own. Nothing for an empty stamp.
void getUserNews(const QList<qint64>& docIds, QStringList& news, qint64 userId, const QString& stamp);

} // namespace MailUtils
