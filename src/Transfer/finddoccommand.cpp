/*
 * Searches the documents by a client's criteria and answers page by page. execute() reads the
 * request, checks the session, runs the whole query once and sends the first page; after that
 * readData() sends one more for each page request until the rows run out. FindDocQuery turns the
 * criteria into SQL text and a map of values, whose keys must match the placeholders in the text.
 * The rows wait in memory as they were selected, and the user's permissions and the session's root
 * are tested only when a page is built.
 */
#include "finddoccommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/findreplies.h"
#include "CmdParser/cmdparser.h"
#include "Transfer/fileframe.h"
#include "Utils/Sql/sqlmgr.h"
#include "logging.h"
#include "records/attrvaluesxml.h"
#include "records/docinfo.h"
#include "serversettings.h"
#include "sessions/sessionregistry.h"
#include "utils.h"
#include "zimpath.h"

#include <QDomElement>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QLatin1Char kSlash('/');
// Dates written this way sort as text in the order of time, as in "20240131" before "20240201",
// which is what lets the query compare the date columns with plain operators.
const QString kDateFormat = QStringLiteral("yyyyMMdd");

// Links, conclusions, attachments and message files are found through the
// documents they belong to, never by themselves.
QString hiddenKinds()
{
    return Utils::joinNumbers(QList<int>{DocInfo::BareFolder, DocInfo::Link, DocInfo::Conclusion,
                                         DocInfo::MessageFile},
                              QLatin1Char(','));
}

// The columns read, in the order selectRows takes them; extension and
// status_comment are read and not sent.
enum Column {
    // The values are positions in the SELECT list of baseQuery(), counted from 0; a column added
    // there must be added here at the same place, or each one after it is read from its neighbour.
    ColId,
    ColParentId,
    ColType,
    ColName,
    ColExtension,
    ColOwner,
    ColDate,
    ColDesc,
    ColStatus,
    ColStatusComment,
    ColStatusDate,
    ColStatusDateFinish,
    ColCheckerId,
    ColResponsibleId,
    ColCode,
    ColSum,
    ColDateChanged,
    ColIdVid,
};

QString baseQuery()
{
    // The WHERE clause is there from the start, so each criterion can be appended with a plain
    // AND, whichever of them are set.
    return QStringLiteral("SELECT id, parent_id, type, name, extension, owner, date, desc, status, status_comment, "
                          "status_date, status_date_finish, checker_id, responsible_id, code, sum, date_changed, "
                          "id_vid FROM documents WHERE type NOT IN (%1)")
        .arg(hiddenKinds());
}

bool isSpecialScope(qint64 scopeId)
{
    // These ids name no folder in the tree; the documents they stand for are looked up by
    // DocumentsCache::findDocs().
    return scopeId == DocumentsCache::WaitingForUser || scopeId == DocumentsCache::ToReconcile
           || scopeId == DocumentsCache::WaitingForGroup;
}

// Bounds of a date column: both, either or none. nonEmpty leaves out rows
// whose column is empty, which compare below every date.
void addDateRange(FindDocQuery& query, const QString& column, const QDate& start, const QDate& finish,
                  const QString& startTime, const QString& finishTime, bool nonEmpty)
{
    // Named after the column, so several ranges fit in one query without sharing a placeholder:
    // "date" gives date_from and date_to.
    const QString startName = column + QLatin1String("_from");
    const QString finishName = column + QLatin1String("_to");
    if (start.isValid() && finish.isValid())
        query.sql += QStringLiteral(" AND %1 BETWEEN :%2 AND :%3").arg(column, startName, finishName);
    else if (start.isValid())
        query.sql += QStringLiteral(" AND %1 >= :%2").arg(column, startName);
    else if (finish.isValid())
        query.sql += QStringLiteral(" AND %1 <= :%2").arg(column, finishName);
    else
        return;
    // Binds exactly the placeholders written above. With the times "000000" and "235959", a range
    // from and to 31 January 2024 becomes "20240131000000" to "20240131235959" and so covers the
    // whole day.
    if (start.isValid())
        query.values.insert(startName, start.toString(kDateFormat) + startTime);
    if (finish.isValid())
        query.values.insert(finishName, finish.toString(kDateFormat) + finishTime);
    if (nonEmpty)
        query.sql += QStringLiteral(" AND LENGTH(%1) > 0").arg(column);
}

// An owner, checker or responsible criterion: a group stands for its
// members that are not deleted, not for itself.
void addPerson(FindDocQuery& query, const QString& column, qint64 id, const std::function<bool(qint64)>& isGroup)
{
    if (id == FindDocCriteria::kAny)
        return;
    if (isGroup(id))
        query.sql += QStringLiteral(" AND %1 IN (SELECT id FROM users WHERE parent_id = :%1 AND is_deleted = 0)")
                         .arg(column);
    else
        query.sql += QStringLiteral(" AND %1 = :%1").arg(column);
    // Both forms above name their placeholder after the column, so one insert serves either; a
    // column can therefore take only one such criterion in a query.
    query.values.insert(column, id);
}

void addEquals(FindDocQuery& query, const QString& column, qint64 value)
{
    if (value == FindDocCriteria::kAny)
        return;
    query.sql += QStringLiteral(" AND %1 = :%1").arg(column);
    query.values.insert(column, value);
}

QDate readDate(const QDomElement& root, const char* name)
{
    // A missing or malformed date comes out invalid, which addDateRange() takes as no bound on
    // that side.
    return QDate::fromString(root.attribute(QLatin1String(name)), kDateFormat);
}

qint64 readId(const QDomElement& root, const char* name)
{
    // A missing attribute or one that is not a number reads as 0.
    return root.attribute(QLatin1String(name)).toLongLong();
}

} // namespace

FindDocCriteria FindDocCriteria::fromRequest(const QDomElement& root)
{
    FindDocCriteria criteria;
    criteria.code = root.attribute(QStringLiteral("code"));
    criteria.name = root.attribute(QStringLiteral("name"));
    criteria.check_part_of_code = root.attribute(QStringLiteral("check_part_of_code")) == QLatin1String("1");
    criteria.type = qint8(root.attribute(QStringLiteral("type")).toInt());
    criteria.id_vid = readId(root, "id_vid");
    criteria.owner_id = readId(root, "owner_id");
    criteria.responsible_id = readId(root, "responsible_id");
    criteria.checker_id = readId(root, "checker_id");
    criteria.status_id = readId(root, "status_id");
    criteria.cur_folder_id = readId(root, "cur_folder_id");
    criteria.date_create_start = readDate(root, "date_create_start");
    criteria.date_create_finish = readDate(root, "date_create_finish");
    criteria.check_date_start = readDate(root, "check_date_start");
    criteria.check_date_finish = readDate(root, "check_date_finish");
    criteria.status_date_start = readDate(root, "status_date_start");
    criteria.status_date_finish = readDate(root, "status_date_finish");
    criteria.attr_values = DocAttributeMgr::readAttrValues(root);
    return criteria;
}

// Splits a name into lower-case words for the name_lower column; extra spaces and exact repeats
// drop out, so " Act  5 Act" gives "act" and "5".
QStringList FindDocQuery::nameWords(const QString& name)
{
    QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    words.removeDuplicates();
    for (QString& word : words)
        word = word.toLower();
    return words;
}

QString FindDocQuery::escapeLike(const QString& text)
{
    QString escaped = text;
    // The backslash goes first: done later, it would double the backslashes put before % and _.
    // The text "50%_a" becomes "50\%\_a", and the ESCAPE clause of the query makes both signs
    // literal.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return escaped;
}

// Every value that comes with the request is bound; what is written into the
// text is either the server's own or a list of numbers.
FindDocQuery FindDocQuery::build(const FindDocCriteria& criteria, const QList<qint64>& scopeIds,
                                 const std::function<bool(qint64)>& isGroup)
{
    // arg() replaces the %1 in the middle and leaves the outer percent signs as wildcards, so
    // "act" becomes "%act%".
    const QString contains = QStringLiteral("%%1%");
    FindDocQuery query;
    query.sql = baseQuery();

    if (!criteria.code.isEmpty()) {
        if (criteria.check_part_of_code) {
            query.sql += QStringLiteral(" AND code LIKE :code ESCAPE '\\'");
            query.values.insert(QStringLiteral("code"), contains.arg(escapeLike(criteria.code)));
        } else {
            query.sql += QStringLiteral(" AND code = :code");
            query.values.insert(QStringLiteral("code"), criteria.code);
        }
    }

    // A special scope gathers documents from different places, so it is matched by their ids. An
    // ordinary folder matches its direct children only, not the folders below it, and 0 sets no
    // bound at all.
    if (isSpecialScope(criteria.cur_folder_id)) {
        query.sql += QStringLiteral(" AND id IN (%1)").arg(Utils::joinNumbers(scopeIds, QLatin1Char(',')));
    } else if (criteria.cur_folder_id != 0) {
        query.sql += QStringLiteral(" AND parent_id = :cur_folder_id");
        query.values.insert(QStringLiteral("cur_folder_id"), criteria.cur_folder_id);
    }

    const QStringList words = nameWords(criteria.name);
    // Each word is a condition of its own, so a name must contain all of them, in whatever order:
    // "act 5" binds "%act%" and "%5%" and finds "5th act". The index keeps the placeholders apart.
    for (int i = 0; i < words.size(); ++i) {
        const QString parameter = QStringLiteral("name_%1").arg(i);
        query.sql += QStringLiteral(" AND name_lower LIKE :%1 ESCAPE '\\'").arg(parameter);
        query.values.insert(parameter, contains.arg(escapeLike(words.at(i))));
    }

    addEquals(query, QStringLiteral("type"), criteria.type);
    addEquals(query, QStringLiteral("id_vid"), criteria.id_vid);
    // This column is compared with a time of day after the date, so the bounds need one too; the
    // two other ranges compare bare dates.
    addDateRange(query, QStringLiteral("date"), criteria.date_create_start, criteria.date_create_finish,
                 QStringLiteral("000000"), QStringLiteral("235959"), false);
    addPerson(query, QStringLiteral("owner"), criteria.owner_id, isGroup);
    // The check dates of the request are matched against the column status_date_finish.
    addDateRange(query, QStringLiteral("status_date_finish"), criteria.check_date_start, criteria.check_date_finish,
                 QString(), QString(), true);
    addPerson(query, QStringLiteral("responsible_id"), criteria.responsible_id, isGroup);
    addPerson(query, QStringLiteral("checker_id"), criteria.checker_id, isGroup);
    addEquals(query, QStringLiteral("status"), criteria.status_id);
    // Here status_date_finish of the criteria is the upper bound for the column status_date; the
    // column that bears the same name is the one searched by the check dates above.
    addDateRange(query, QStringLiteral("status_date"), criteria.status_date_start, criteria.status_date_finish,
                 QString(), QString(), true);
    // Pages come in id order, the same for every run of the same search.
    query.sql += QStringLiteral(" ORDER BY id");
    return query;
}

FindDocCommand::FindDocCommand(QIODevice* socket, QObject* parent)
    : AbstractFileTransferCommand(socket, parent)
    , m_frames(FileFrame::kByteOrder)
{
}

FindDocCommand::~FindDocCommand() = default;

// Answers the opening request with the first page, or with the end of results when nothing is
// found. The session is looked up and its place settled before the query, so a refused request
// costs no search.
void FindDocCommand::execute(QDataStream& opening)
{
    QString text;
    if (!readText(opening, text, kMaxRequestText)) {
        closeConnection("malformed search request");
        return;
    }
    // Read once here and kept, so a setting changed during the search does not alter the size of
    // its later pages.
    pageSize = ServerSettings::getFindPageSize();
    parseRequest(text);
    // The registry is asked without marking the session active: a search
    // is no sign of life of the client.
    session = SessionRegistry::instance()->getSession(sessionId);
    if (!session.isValid()) {
        LOG_ERR << "search refused: session not found!";
        // An unknown session gets the same answer as a search that found nothing, so the client is
        // not left waiting for a reply.
        sendEndOfResults();
        return;
    }
    // Its user at his cap, each of his places busy: the search has no
    // answer that says so, and an end of results would show an empty
    // folder, so it is closed unanswered (the admission has written the
    // line).
    if (!provenFor(session.id)) {
        dropConnection();
        return;
    }
    // All rows are in memory before the first page goes out. A query that fails leaves none, and
    // the client is then sent the end of results.
    runQuery();
    sendNextPage();
}

void FindDocCommand::parseRequest(const QString& text)
{
    const CmdParser::Request request = CmdParser::readRequest(text, peerAddress());
    if (request.refused)
        LOG_ERR << qPrintable(request.refusal);
    // An unsafe text is read as no text: no session, so no search.
    const QDomElement root = request.refused ? QDomElement() : request.document.documentElement();
    // A null element reads as one without attributes, so a refused request needs no branch of its
    // own here.
    criteria = FindDocCriteria::fromRequest(root);
    sessionId = root.attribute(QStringLiteral("session_id"));
}

void FindDocCommand::runQuery()
{
    QList<qint64> scopeIds;
    // Resolved before the query is built, since build() sees only the criteria and the ids and
    // knows nothing of the session.
    if (isSpecialScope(criteria.cur_folder_id))
        scopeIds = DocumentsCache::instance()->findDocs(criteria.cur_folder_id, session.id);
    const FindDocQuery query = FindDocQuery::build(criteria, scopeIds, [](qint64 id) {
        return UsersCache::instance()->isGroup(id);
    });

    // A connection of this thread's own: the search never waits for the
    // SQL command thread, nor holds it up.
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << DB_ERR << "db==0";
        return;
    }
    // Rows read before a failure are thrown away, so a search that broke off is not shown as a
    // complete one.
    if (!selectRows(db, query))
        results.clear();
    // The query object lives inside selectRows() and is gone by now; Qt wants it destroyed before
    // its connection is closed.
    connections.closeDb(db);
    // Needs only the cache, so it runs after the connection has been given back.
    filterByAttributes();
}

bool FindDocCommand::selectRows(QSqlDatabase* db, const FindDocQuery& query)
{
    QSqlQuery rows(*db);
    // The rows are visited once and copied, so the driver need not keep those already passed.
    rows.setForwardOnly(true);
    if (!rows.prepare(query.sql)) {
        LOG_ERR << DB_ERR << "search cannot be prepared:" << rows.lastError().text();
        return false;
    }
    // The map's keys carry no colon, while the placeholders in the text do, so it is added here.
    for (auto it = query.values.cbegin(); it != query.values.cend(); ++it)
        rows.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!rows.exec()) {
        LOG_ERR << DB_ERR << "search failed:" << rows.lastError().text();
        return false;
    }
    while (rows.next()) {
        Row row;
        row.id = rows.value(ColId).toLongLong();
        row.parent_id = rows.value(ColParentId).toLongLong();
        row.type = qint8(rows.value(ColType).toInt());
        row.name = rows.value(ColName).toString();
        row.owner = rows.value(ColOwner).toLongLong();
        row.date = rows.value(ColDate).toString();
        row.desc = rows.value(ColDesc).toString();
        row.status = rows.value(ColStatus).toLongLong();
        row.status_date = rows.value(ColStatusDate).toString();
        row.status_date_finish = rows.value(ColStatusDateFinish).toString();
        row.checker_id = rows.value(ColCheckerId).toLongLong();
        row.responsible_id = rows.value(ColResponsibleId).toLongLong();
        row.code = rows.value(ColCode).toString();
        row.sum = rows.value(ColSum).toString();
        row.date_changed = rows.value(ColDateChanged).toString();
        row.id_vid = rows.value(ColIdVid).toLongLong();
        results.push_back(std::move(row));
    }
    // next() returns false both at the end of the rows and on an error; only the last error tells
    // the two apart.
    if (rows.lastError().isValid()) {
        LOG_ERR << DB_ERR << "search broke off:" << rows.lastError().text();
        return false;
    }
    return true;
}

// Works on a copy of the attribute values, so no cache lock is held while
// the rows are filtered.
void FindDocCommand::filterByAttributes()
{
    if (criteria.attr_values.isEmpty() || results.empty())
        return;
    // Taken once for all the rows, so each of them is judged by the same state of the attributes.
    const QHash<qint64, DocAttrsCache::Values> snapshot = DocAttrsCache::instance()->getSnapshot();
    std::deque<Row> kept;
    for (Row& row : results) {
        const DocAttrsCache::Values values = snapshot.value(row.id);
        bool matches = true;
        // Each wanted attribute must occur in the document's value, regardless of case: "abc"
        // matches "xABCy". A document without the attribute has an empty value here, so a
        // non-empty criterion leaves it out.
        for (auto it = criteria.attr_values.cbegin(); matches && it != criteria.attr_values.cend(); ++it)
            matches = values.value(it.key()).contains(it.value(), Qt::CaseInsensitive);
        if (matches)
            kept.push_back(std::move(row));
    }
    results.swap(kept);
}

// Tells whether a folder lies below the session's root and gives its path from there; shown is
// written only when the answer is true. With the root "/a/b", the path "a/b/c" is shown as "c",
// while "a/bc" is refused.
bool FindDocCommand::pathBelowRoot(const QString& folderPath, const QString& root, QString* shown)
{
    // Paths from the top carry no leading "/"; a root written with one names
    // the same folder, as it does when the folder listings open it.
    QString base = root;
    while (base.startsWith(kSlash))
        base.remove(0, 1);
    // A root that is empty or made only of slashes means the whole tree, so the path is shown
    // unchanged.
    if (base.isEmpty()) {
        *shown = folderPath;
        return true;
    }
    // The root's own folder, not every folder whose name begins like it.
    if (!base.endsWith(kSlash))
        base += kSlash;
    if (!folderPath.startsWith(base))
        return false;
    *shown = folderPath.mid(base.size());
    return true;
}

// Turns a row into the record to send, or returns false when the user has no access or the row
// lies outside the session's root. On false the record may be partly filled and must be dropped,
// as sendNextPage() does.
bool FindDocCommand::prepareItem(const Row& row, DocInfo& document) const
{
    // The folder and the document are tested separately and both must grant access: a right to the
    // document alone does not bring it into the results.
    const int folderAccess = PermissionsMgr::instance()->getPermission(row.parent_id, session);
    if (folderAccess == 0 || folderAccess == PermissionsMgr::kNotInTree)
        return false;
    DocumentsCache* cache = DocumentsCache::instance();
    const int access = cache->getPermission(row.id, session, false);
    if (access == 0 || access == PermissionsMgr::kNotInTree)
        return false;
    QString folderPath;
    if (!cache->getPath(row.parent_id, folderPath, true))
        return false;
    // The path is that of the parent folder, so what the client gets as the path does not include
    // the document's own name.
    if (!pathBelowRoot(folderPath, session.root, &document.path))
        return false;
    document.id = row.id;
    document.parent_id = row.parent_id;
    document.type = row.type;
    document.name = row.name;
    document.owner = row.owner;
    document.date = row.date;
    document.desc = row.desc;
    document.status = row.status;
    document.status_date = row.status_date;
    document.status_date_finish = row.status_date_finish;
    document.checker_id = row.checker_id;
    document.responsible_id = row.responsible_id;
    document.code = row.code;
    document.doc_sum = row.sum;
    document.date_changed = row.date_changed;
    document.id_vid = row.id_vid;
    // The other fields come from the row as the query read it; the attribute values are read from
    // the cache now and may be newer than those the row was filtered by.
    document.attr_values = DocAttrsCache::instance()->getDocAttrValues(row.id);
    return true;
}

// The rows are taken off as they are visited, so what the command holds
// shrinks page by page; the tests of the rights run only for the rows of the
// page being written.
void FindDocCommand::sendNextPage()
{
    QList<DocInfo> page;
    // Only rows that pass count towards the page. With a page size of 2 and the rows A, B, C, D,
    // of which B is refused, the first page holds A and C and the second D.
    while (!results.empty() && page.size() < pageSize) {
        const Row row = std::move(results.front());
        results.pop_front();
        DocInfo document;
        if (prepareItem(row, document))
            page.append(std::move(document));
    }
    // The end is an answer of its own and is not marked on the last page, so a client learns of it
    // by asking once more; asking again after that gets the same answer.
    if (page.isEmpty())
        sendEndOfResults();
    else
        sendPage(CmdCreator::findResult(page, CacheRecordSources()));
}

void FindDocCommand::sendPage(const QString& page)
{
    FileFrame::Writer writer(FileFrame::AnswerFindResult);
    // The code before the text tells a page from the end of results, as both go out under the same
    // frame type.
    writer.payload() << qint8(FileFrame::FindPage) << page;
    socket->write(writer.frame());
}

void FindDocCommand::sendEndOfResults()
{
    FileFrame::Writer writer(FileFrame::AnswerFindResult);
    writer.payload() << qint8(FileFrame::FindEndOfResults);
    socket->write(writer.frame());
}

void FindDocCommand::readData()
{
    readFrames(m_frames, [this](FileFrame::Reader& frame) {
        // Frames of other types are passed over without an answer, and the connection stays open.
        if (frame.type() != kNextPageRequest)
            return;
        qint8 code = 0;
        frame.payload() >> code;
        // The stream's status is checked because a payload too short to hold the code would leave
        // no valid value to compare.
        if (frame.payload().status() == QDataStream::Ok && code == FileFrame::FindPage)
            sendNextPage();
    });
}

void FindDocCommand::slotDisconnected()
{
    // Cuts off the socket's signals first, so none of them reaches this command once it has
    // reported its end.
    disconnect(socket, nullptr, this, nullptr);
    emit transferFinished();
}
