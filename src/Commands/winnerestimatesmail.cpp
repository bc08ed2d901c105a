// The daily letter on the estimates loaded into potential winners' offer
// folders, and the checks it starts.
#include "Commands/winnerestimatesmail.h"

#include "Cache/documentscache.h"
#include "Cache/historycache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "Commands/editcheckwinnercommand.h"
#include "Notifications/mailutils.h"
#include "Utils/VornUtils/vornutils.h"
#include "logging.h"
#include "records/docchangeinfo.h"
#include "records/docinfo.h"
#include "records/userinfo.h"
#include "serversettings.h"

#include <QSet>

namespace VornUtils {

namespace {


// These literals hold UTF-8 bytes, so they are turned into text with QString::fromUtf8() where
// they are used.
const char* const kNotChecked = "Не проверялся";
const char* const kWinnerComment = "Автоматическое назначение проверки для \"Протокола победителя\"";

// Blank pieces are dropped and the others trimmed, so a setting of "a; ;b;" gives the two entries
// a and b, and an empty setting gives an empty list.
QStringList reportAddresses()
{
    QStringList addresses;
    const QStringList parts = ServerSettings::getWinnerReportAddress().split(QLatin1Char(';'));
    for (const QString& part : parts) {
        if (!part.trimmed().isEmpty())
            addresses << part.trimmed();
    }
    return addresses;
}

// The start status belongs to a schema, so it is looked up for each document anew; a folder and
// its ancestor may have different ones.
bool inStartStatus(const DocInfo& document)
{
    const qint64 schema = DocumentsCache::instance()->getDocSchemaId(document.id);
    return document.status == StatusesCache::instance()->getStartStatusId(schema);
}

// The nearest of the folder and its ancestors that has left the folder's
// start status; the folder itself when none has.
DocInfo statusedAncestor(const DocInfo& folder)
{
    const DocumentsCache* cache = DocumentsCache::instance();
    DocInfo ancestor;
    cache->getDocument(cache->findStatusedAncestor(folder.id), ancestor);
    return ancestor;
}

QString row(const WinnerEstimateInfo& offer, const QString& check)
{
    // The stored date is fourteen digits, from the year down to the second. Text that does not
    // parse leaves the cell empty rather than dropping the row.
    const QDateTime date = QDateTime::fromString(offer.date, QStringLiteral("yyyyMMddhhmmss"));
    const QStringList cells{UsersCache::instance()->getUser(offer.owner).division, lotFromPath(offer), offer.name,
                            date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : QString(),
                            check};
    QString text = QStringLiteral("<tr>");
    // Each text passes through MailUtils::toHtml() before it is set between the tags. It is the
    // only argument of its pattern, so a "%1" inside a name stays as it is.
    for (const QString& cell : cells)
        text += QStringLiteral("<td>%1</td>").arg(MailUtils::toHtml(cell));
    return text + QStringLiteral("</tr>");
}

// The offer's row, or empty text when the offer is not worth one: its
// folder is not on check and the offer is not important.
QString offerRow(const WinnerEstimateInfo& offer)
{
    const QString notChecked = offer.important ? QString::fromUtf8(kNotChecked) : QString();
    DocInfo folder;
    DocumentsCache::instance()->getDocument(offer.parent_id, folder);
    // The folder has left the start status itself: the offer is listed whatever its importance,
    // and an important one carries the "not checked" text.
    if (!inStartStatus(folder))
        return row(offer, notChecked);
    // Only an ancestor has left its start status: the offer is listed with an empty check cell.
    // startCheck() makes the same test later in the run.
    if (!inStartStatus(statusedAncestor(folder)))
        return row(offer, QString());
    return offer.important ? row(offer, notChecked) : QString();
}

// The last of the ancestor's checkers: a group as it is, a user's group for
// a user; 0 when the ancestor names no checker.
qint64 checkingGroup(const DocInfo& ancestor)
{
    // The checker set on the ancestor now wins; the check history is asked only when there is
    // none.
    const QList<qint64> checkers = ancestor.checker_id > 0
                                       ? QList<qint64>{ancestor.checker_id}
                                       : HistoryCache::instance()->getCheckHistoryMap(ancestor.id);
    QStringList ids;
    for (qint64 id : checkers)
        ids << QString::number(id);
    LOG_ERR << "checkers_list" << qUtf8Printable(QLatin1Char('(') + ids.join(QStringLiteral(", ")) + QLatin1Char(')'));
    if (checkers.isEmpty())
        return 0;
    // Only the last entry counts. With checkers 4 and 9, where 9 is a user whose parent_id is 2,
    // the result is 2; were 9 a group, it would be 9.
    const UserInfo last = UsersCache::instance()->getUser(checkers.last());
    return last.type == UserInfo::TypeGroup ? last.id : last.parent_id;
}

// A folder still in its start status below a folder under check goes to
// checking by the ancestor's checking group.
void startCheck(qint64 folderId, const QDate& today)
{
    DocInfo folder;
    DocumentsCache::instance()->getDocument(folderId, folder);
    if (!inStartStatus(folder))
        return;
    const DocInfo ancestor = statusedAncestor(folder);
    // statusedAncestor() returns the folder itself when nothing above it has left the start
    // status, so this test also ends the case of no ancestor under check.
    if (inStartStatus(ancestor))
        return;
    const qint64 checker = checkingGroup(ancestor);
    if (checker == 0)
        return;

    const qint64 winnerStatus = ServerSettings::getWinnerStatusId();
    const int period = StatusesCache::instance()->getStatus(winnerStatus).period;
    const QString dayFormat = QStringLiteral("yyyyMMdd");
    using Change = DocChangeInfo;
    // The old values come from the folder as just read, because the command refuses the whole list
    // when one of them no longer matches. The end date is today plus the status's period: a period
    // of 3 ends three days after the start.
    const QList<DocChangeInfo> changes{
        Change::checkChange(Change::Status, QString::number(folder.status), QString::number(winnerStatus)),
        Change::checkChange(Change::StatusComment, folder.status_comment, QString::fromUtf8(kWinnerComment)),
        Change::checkChange(Change::Responsible, QString::number(folder.responsible_id),
                            QString::number(folder.owner)),
        Change::checkChange(Change::Checker, QString::number(folder.checker_id), QString::number(checker)),
        Change::checkChange(Change::StatusDate, folder.status_date, today.toString(dayFormat)),
        Change::checkChange(Change::StatusEnd, folder.status_date_finish,
                            today.addDays(period).toString(dayFormat)),
    };
    // Run in place and finished on return, cache included, so a folder handled later that lies
    // below this one may already find it as its statused ancestor.
    EditCheckWinnerCommand command(folder.id, ServerSettings::getWinnerCheckingUserId(), changes);
    command.execute();
}

// The rows must already be HTML, as row() makes them. They are added after arg() has filled in the
// date, so a percent sign in them is left alone.
QString letterBody(const QDateTime& since, const QStringList& rows)
{
    return QStringLiteral("Добрый день.\nЭто письмо сформировано автоматически программой ''Кевра:Велонта''.\n")
           + QStringLiteral("Список загруженных смет потенциального победителя на %1\n\n")
                 .arg(since.toString(QStringLiteral("dd.MM.yyyy")))
           + QStringLiteral("<table border=1 cellpadding=10 cellspacing=0>"
                            "<tr><td>Филиал</td><td>№ лота</td><td>Наименование</td><td>Дата</td>"
                            "<td>Проверка</td></tr>")
           + rows.join(QString()) + QStringLiteral("</table>");
}

} // namespace

void sendWinnerEstimatesMail(QList<mail>& letters, const QDateTime& now)
{
    const QStringList addresses = reportAddresses();
    // Without an address the whole run ends here, so no check is started either.
    if (addresses.isEmpty()) {
        LOG_ERR << "mail addresses is empty";
        return;
    }
    const QDateTime since = now.addDays(-1);
    QList<WinnerEstimateInfo> offers;
    DocumentsCache::instance()->getTenderOffers(since, offers);
    if (offers.isEmpty())
        return;

    QList<qint64> folders;
    QStringList rows;
    // Each folder is noted once, in the order first met, even when its offer yields no row: the
    // checks do not depend on what the letter lists.
    for (const WinnerEstimateInfo& offer : qAsConst(offers)) {
        if (!folders.contains(offer.parent_id))
            folders << offer.parent_id;
        const QString text = offerRow(offer);
        if (!text.isEmpty())
            rows << text;
    }
    // Must follow the loop above: a started check changes the folder's cached status, and
    // offerRow() would then judge the offer by the new status instead of the one it had when the
    // run began.
    for (qint64 folderId : qAsConst(folders))
        startCheck(folderId, now.date());

    // Ends only the letter; the checks above have been started by now.
    if (rows.isEmpty()) {
        LOG_DBG << "Отправка писем не требуется нет значимых смет победителей(с необходимой суммой документа)";
        return;
    }
    const QString body = letterBody(since, rows);
    for (const QString& address : addresses) {
        mail letter;
        letter.recipients = QStringList{address};
        letter.subject = QStringLiteral("Отчет о загрузке смет потенциального победителя");
        letter.body = body;
        letters << letter;
    }
}

} // namespace VornUtils
