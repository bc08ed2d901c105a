#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class DocAttributeInfo;
class QXmlStreamWriter;
struct HistoryItem;
struct StatusInfo;
struct VidSmetInfo;

// The texts of every message the server sends to a client. Each builder
// makes a fresh document named after the message and returns its text; the
// builders keep no state, take no locks and never fail.
//
// A message has one of two fixed forms. The tree form (almost every message)
// has no XML declaration and is written with one space of indentation per
// level and a final line break. The stream form (the messages that carry
// document records) starts with the XML declaration and has no line breaks
// inside. Every attribute value is text: integers in decimal, flags "1"/"0",
// floating values as NumberUtils::floatingText writes them. Texts are set as
// they are; the XML writers escape them, so nothing is pasted into markup.
//
// This header holds the two forms and the replies that many commands share;
// the other builders live in one header per family of requests:
//   documentreplies.h        creating, editing and deleting documents
//   listingreplies.h         folder listings and attachments
//   checkingreplies.h        checks, conclusions, tracking, checking reports
//   lotreportreplies.h       the tender reports of the checking report
//   newsreplies.h            news and notification settings
//   userreplies.h            user management and the users report
//   agreementreplies.h       approval sheets and templates
//   cumulstatementreplies.h  cumulative statements
//   warehousereplies.h       storages, material values, materials
//   usersmetsreplies.h       users' estimates and filials
//   docmessagereplies.h      document messages
//   findreplies.h            the pages of the document search
namespace CmdCreator {

// A tree-form message under construction: set the root's attributes and
// append children, then take text().
class TreeMessage
{
public:
    explicit TreeMessage(const QString& name);

    QDomDocument& document() { return m_document; }
    QDomElement& root() { return m_root; }
    // A new child element of parent with the given tag, already appended.
    QDomElement appendChild(QDomElement& parent, const QString& tag);

    QString text() const;

private:
    QDomDocument m_document;
    QDomElement m_root;
};

// The text of a tree-form message whose root carries one attribute.
QString singleAttributeMessage(const QString& name, const QString& attribute, const QString& value);
QString singleAttributeMessage(const QString& name, const QString& attribute, qint64 value);

// The stream-form text of one message: writeRoot writes the root element
// (with its attributes and children, in message order) after the declaration.
QString streamMessage(const std::function<void(QXmlStreamWriter&)>& writeRoot);

// A flag attribute value.
inline QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// An entry of a document's or a check's history: the acting user's "login",
// "fio", "profession" and "group", then "date", "type" and "params".
void setHistoryAttributes(QDomElement& element, const HistoryItem& item);

// "information::error": a command's error code; removeTab tells the client
// to close the tab of the request.
QString informationError(int code, bool removeTab);
// "command::is_alive": the keep-alive answer of a known session.
QString isAlive();
// "command::session_not_found": replaced when a newer login of the same user
// displaced the session.
QString sessionNotFound(bool replaced);
// "command::access_denied": the user's permission mask on the document
// (-1 when it is not cached) and the document's inherit-permissions flag.
QString accessDenied(qint64 id, int perms, bool parentPerms);
// "command::access_blocked": the document's status deadline has passed.
QString accessBlocked(qint64 id);
// "command::find_error": why a document could not be shown in its folder.
QString findError(int code, qint64 itemId);
// Several tree-form messages in one text under "combined_command"; the parts
// are put in as they are.
QString combinedCommand(const QStringList& messages);

// "command::login_successfull": everything a client needs once logged in.
// The command passes what it computed; the builder reads the session record,
// the users and schemas caches and the settings itself. documentCodeMask is
// the ids of the attributes the document code mask names, joined by ";;;".
// The common base's login and password go only to the client products that
// open that base.
QString loginSuccessfull(const QString& sessionId, const QString& documentCodeMask,
                         const QList<StatusInfo>& statuses, const QString& excludedWorkdays,
                         const QString& excludedHolidays, const QList<DocAttributeInfo>& attributes,
                         int modules, const QList<VidSmetInfo>& vidSmets);

} // namespace CmdCreator
