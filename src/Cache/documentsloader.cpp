// The reads the documents cache is filled from: every document, one document,
// and the documents waiting for a user's check.
#include "Cache/documentsloader.h"

#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/loadconnection.h"
#include "Cache/statusescache.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"
#include "utils.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QWaitCondition>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Status receivers: who a status waits for.
const int kResponsibleReceiver = 1;
const int kCheckerReceiver = 2;

// The ids of the statuses that wait for the receiver, joined by ",".
QString statusIdsOf(int receiver)
{
    return Utils::joinNumbers(StatusesCache::instance()->getStatusIdsByReceiver().values(receiver),
                              QLatin1Char(','));
}

QList<qint64> selectIds(const QString& sql)
{
    QList<qint64> ids;
    const LoadConnection connection;
    if (const QSharedPointer<ISmetaDb> smeta = connection.api())
        smeta->selectColumnLongLongs(sql, QStringLiteral("id"), &ids);
    return ids;
}


// --- Loading documents for the documents cache ---

const int kDocumentsPage = 100000;

// Read by position in this order.
enum DocumentColumn {
    ColId,
    ColParentId,
    ColType,
    ColName,
    ColExtension,
    ColCode,
    ColOwner,
    ColDate,
    ColDesc,
    ColParentPerm,
    ColStatus,
    ColStatusComment,
    ColStatusDate,
    ColStatusDateFinish,
    ColCheckerId,
    ColResponsibleId,
    ColPassword,
    ColSum,
    ColDateChanged,
    ColRows,
    ColIdVid,
    ColCumulStatementId,
    ColCumulStatementConnectDocId,
    ColCumulStatementConnectVers,
    ColSmetaIndicators,
    ColInfoWidgetsState,
};

const char* const kDocumentColumns =
    "id, parent_id, type, name,extension, code, owner, date, desc, parent_perm, status, status_comment, "
    "status_date, status_date_finish, checker_id, responsible_id, password, sum, date_changed, rows, id_vid, "
    "cumul_statement_id, cumul_statement_connect_doc_id, cumul_statement_connect_vers, smeta_indicators, "
    "info_widgets_state";

// Pages run in id order, each after the last id of the one before: no row
// is read twice or passed over, and no page rescans the ones before it.
QString documentsPageQuery(const qint64* afterId)
{
    const QString after = afterId ? QStringLiteral(" AND id > %1").arg(*afterId) : QString();
    return QStringLiteral("SELECT %1 FROM documents WHERE type <> %2 AND type <> %3%4 ORDER BY id LIMIT %5")
        .arg(QLatin1String(kDocumentColumns))
        .arg(int(DocInfo::Conclusion))
        .arg(int(DocInfo::MessageFile))
        .arg(after)
        .arg(kDocumentsPage);
}

// Texts that repeat from row to row (extensions, status dates, descriptions,
// indicators) are kept once for the whole load: equal texts share one copy,
// as a copy of a text would. Names, codes and sums are mostly unique and are
// taken as they come.
class TextPool
{
public:
    // column tells the columns apart: a text equal to the one its column had
    // in the row before is taken from there, without a look-up.
    QString operator()(DocumentColumn column, const QString& text)
    {
        if (text.isEmpty())
            return text;
        QString& last = m_lastOfColumn[column];
        if (text == last)
            return last;
        const auto kept = m_texts.constFind(text);
        if (kept != m_texts.cend()) {
            last = *kept;
        } else {
            m_texts.insert(text);
            last = text;
        }
        return last;
    }

private:
    QSet<QString> m_texts;
    QString m_lastOfColumn[ColInfoWidgetsState + 1];
};

// simplified() copies even a text that has nothing to simplify; most names
// have nothing, and keep the text as read.
QString simplifiedText(const QString& text)
{
    bool spaceBefore = true; // a leading space is simplified away too
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (spaceBefore || c != QLatin1Char(' '))
                return text.simplified();
            spaceBefore = true;
        } else {
            spaceBefore = false;
        }
    }
    return spaceBefore && !text.isEmpty() ? text.simplified() : text;
}

// A row of the documents query, from a record or straight from the query
// (which both read columns by position); texts go through pool when given.
template<typename Row>
DocInfo documentFromRow(const Row& row, TextPool* pool = nullptr)
{
    const auto shared = [pool](DocumentColumn column, const QString& text) { return pool ? (*pool)(column, text) : text; };
    DocInfo document;
    document.id = row.value(ColId).toLongLong();
    document.parent_id = row.value(ColParentId).toLongLong();
    document.type = qint8(row.value(ColType).toInt());
    document.name = simplifiedText(row.value(ColName).toString());
    document.extension = shared(ColExtension, row.value(ColExtension).toString());
    document.code = row.value(ColCode).toString();
    document.owner = row.value(ColOwner).toLongLong();
    document.date = shared(ColDate, row.value(ColDate).toString());
    document.desc = shared(ColDesc, row.value(ColDesc).toString().trimmed());
    document.parent_perm = row.value(ColParentPerm).toInt() == 1;
    document.status = row.value(ColStatus).toLongLong();
    document.status_comment = shared(ColStatusComment, row.value(ColStatusComment).toString());
    document.status_date = shared(ColStatusDate, row.value(ColStatusDate).toString());
    document.status_date_stored = document.status_date;
    document.status_date_finish = shared(ColStatusDateFinish, row.value(ColStatusDateFinish).toString());
    document.checker_id = row.value(ColCheckerId).toLongLong();
    document.responsible_id = row.value(ColResponsibleId).toLongLong();
    document.password = shared(ColPassword, row.value(ColPassword).toString());
    if (document.type != DocInfo::BareFolder)
        document.doc_sum = row.value(ColSum).toString();
    document.date_changed = shared(ColDateChanged, row.value(ColDateChanged).toString());
    document.rows = qint16(row.value(ColRows).toInt());
    document.id_vid = row.value(ColIdVid).toLongLong();
    document.cumul_statement_id = row.value(ColCumulStatementId).toLongLong();
    document.cumul_statement_connect_doc_id = row.value(ColCumulStatementConnectDocId).toLongLong();
    document.cumul_statement_connect_vers = qint16(row.value(ColCumulStatementConnectVers).toInt());
    document.smeta_indicators = shared(
        ColSmetaIndicators, row.value(ColSmetaIndicators).toString().replace(QLatin1Char(','), QLatin1Char('.')));
    document.info_widgets_state = shared(ColInfoWidgetsState, row.value(ColInfoWidgetsState).toString());
    return document;
}

// The named column converted to T (0 or empty when it does not convert).
template<typename T>
T column(const QSqlRecord& row, const char* name)
{
    return row.value(QLatin1String(name)).value<T>();
}

void readBuilding(const QSqlRecord& row, DocInfo& document)
{
    DocBuildingInfo& building = document.building.edit();
    building.region = column<QString>(row, "region");
    building.adress = column<QString>(row, "adress");
    building.is_active = column<int>(row, "is_active") == 1;
    building.cur_stage = qint16(column<int>(row, "cur_stage"));
    building.year_start = column<QString>(row, "year_start");
    building.year_finish = column<QString>(row, "year_finish");
    building.investor = column<QString>(row, "investor");
    building.customer = column<QString>(row, "customer");
    building.our_org = column<QString>(row, "our_org");
    building.technadzor = column<QString>(row, "technadzor");
    building.build_state = qint8(column<int>(row, "build_state"));
    building.contractors = column<QString>(row, "contractors");
    building.designers = column<QString>(row, "designers");
}

void readPlan(const QSqlRecord& row, DocInfo& document)
{
    DocPlanInfo& plan = document.plan.edit();
    plan.header = column<QString>(row, "header");
    plan.object = column<QString>(row, "object");
    plan.region = column<QString>(row, "region");
    plan.adress = column<QString>(row, "adress");
    plan.cur_stage = qint16(column<int>(row, "cur_stage"));
    plan.start_date_plan = column<QString>(row, "start_date_plan");
    plan.start_date_fact = column<QString>(row, "start_date_fact");
    plan.finish_date_plan = column<QString>(row, "finish_date_plan");
    plan.finish_date_fact = column<QString>(row, "finish_date_fact");
    plan.prognosis_date = column<QString>(row, "prognos_date");
    plan.cost_dog = column<double>(row, "cost_dog");
    plan.cost_plan = column<double>(row, "cost_plan");
    plan.rent_dog = column<double>(row, "rent_dog_fact");
    plan.rent_plan = column<double>(row, "rent_plan_fact");
    plan.percent_plan = column<QString>(row, "percent_plan");
    plan.percent_fact = column<QString>(row, "percent_fact");
    plan.complited = column<double>(row, "completed");
    plan.contractors = column<QString>(row, "contractors");
    plan.plan_version = qint16(column<int>(row, "plan_id"));
    plan.fact_version = qint16(column<int>(row, "fact_id"));
    plan.plan_state = qint8(column<int>(row, "plan_state"));
}

// A later record of the same id takes the place of the earlier one.
void add(QHash<qint64, DocInfo>& documents, DocInfo&& document)
{
    const qint64 id = document.id;
    documents[id] = std::move(document);
}

void add(QList<DocInfo>& documents, DocInfo&& document)
{
    documents.append(std::move(document));
}

// Puts the rows read into the result and the tree index on the reading
// thread itself, in the order they come.
template<typename Result>
class DirectInserter
{
public:
    DirectInserter(Result& result, QMultiMap<qint64, qint64>* children) : m_result(result), m_children(children) {}

    void addChild(qint64 parentId, qint64 id)
    {
        if (m_children)
            m_children->insert(parentId, id);
    }
    void add(DocInfo&& document) { ::add(m_result, std::move(document)); }
    void finish() {}

private:
    Result& m_result;
    QMultiMap<qint64, qint64>* m_children;
};

// Puts the rows read into the cache's table and the tree index on a thread
// of its own, a batch at a time, while the reading thread converts the next
// rows. The table's nodes are memory the fill takes anew, and on a virtual
// machine the first write to each new page costs more than reading a row
// from SQLite; here that cost runs beside the read instead of after it.
// Until finish() returns only the filling thread touches the table and the
// index (the reading thread never does), and batches go in the order they
// were read: a later record of an id still replaces the earlier one, and
// the index takes its entries in id order. The reading thread keeps whatever
// lock it holds; the filling thread takes none and is joined before the
// result is used.
class TableFiller
{
public:
    TableFiller(QHash<qint64, DocInfo>& documents, QMultiMap<qint64, qint64>* children)
        : m_documents(documents), m_children(children)
    {
        for (Batch& batch : m_batches) {
            batch.documents.reserve(kBatchSize);
            batch.children.reserve(kBatchSize);
            m_free.push_back(&batch);
        }
        m_filling = takeFree();
        // A plain thread: it needs no event loop, so it costs no descriptor
        // (a Qt thread makes its event loop's wake-up as it starts, and one
        // that cannot ends the process). Without a thread of its own (none
        // could be made) the reading thread puts each batch in itself rather
        // than wait for one that never runs.
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~TableFiller() { finish(); }

    void addChild(qint64 parentId, qint64 id)
    {
        if (!m_children)
            return;
        m_filling->children.emplace_back(parentId, id);
        if (m_filling->children.size() == kBatchSize)
            handOver();
    }
    void add(DocInfo&& document)
    {
        m_filling->documents.push_back(std::move(document));
        if (m_filling->documents.size() == kBatchSize)
            handOver();
    }
    // Hands over the last batch and returns once everything is in.
    void finish()
    {
        if (!m_filling)
            return;
        if (!m_thread.joinable()) {
            put(*m_filling);
            m_filling = nullptr;
            return;
        }
        {
            const QMutexLocker locker(&m_mutex);
            m_full.push_back(m_filling);
            m_filling = nullptr;
            m_done = true;
            m_batchReady.wakeOne();
        }
        m_thread.join();
    }

private:
    // Large enough that a hand-over (a lock and a wake-up) is rare, small
    // enough that the batches stay in the processor's cache.
    static constexpr size_t kBatchSize = 256;
    static constexpr int kBatches = 4;

    struct Batch
    {
        std::vector<DocInfo> documents;
        std::vector<std::pair<qint64, qint64>> children; // parent id, id
    };

    Batch* takeFree()
    {
        Batch* batch = m_free.front();
        m_free.pop_front();
        return batch;
    }

    // The reading thread waits only when every batch is still to be put in.
    void handOver()
    {
        if (!m_thread.joinable()) {
            put(*m_filling);
            return;
        }
        QMutexLocker locker(&m_mutex);
        m_full.push_back(m_filling);
        m_batchReady.wakeOne();
        while (m_free.empty())
            m_batchFree.wait(&m_mutex);
        m_filling = takeFree();
    }

    void run()
    {
        QMutexLocker locker(&m_mutex);
        for (;;) {
            while (m_full.empty() && !m_done)
                m_batchReady.wait(&m_mutex);
            if (m_full.empty())
                return;
            Batch* batch = m_full.front();
            m_full.pop_front();
            locker.unlock();
            put(*batch);
            locker.relock();
            m_free.push_back(batch);
            m_batchFree.wakeOne();
        }
    }

    void put(Batch& batch)
    {
        for (const auto& child : batch.children)
            m_children->insert(child.first, child.second);
        for (DocInfo& document : batch.documents)
            ::add(m_documents, std::move(document));
        batch.children.clear();
        batch.documents.clear();
    }

    QHash<qint64, DocInfo>& m_documents;
    QMultiMap<qint64, qint64>* m_children;
    std::array<Batch, kBatches> m_batches;
    QMutex m_mutex;
    QWaitCondition m_batchReady;
    QWaitCondition m_batchFree;
    std::deque<Batch*> m_full; // in the order they were read
    std::deque<Batch*> m_free;
    Batch* m_filling = nullptr; // the reading thread's own
    bool m_done = false;
    std::thread m_thread;
};

template<typename Result>
struct InserterOf
{
    using type = DirectInserter<Result>;
};

template<>
struct InserterOf<QHash<qint64, DocInfo>>
{
    using type = TableFiller;
};

// A building or plan enters the result once per row of its data table, with
// that row's data; one without a row is left out.
template<typename Result>
bool appendWithData(ISmetaDb& smeta, const char* table, const QMap<qint64, DocInfo>& held,
                    void (*read)(const QSqlRecord&, DocInfo&), Result& result)
{
    QList<QSqlRecord> rows;
    if (!smeta.selectRecords(QStringLiteral("SELECT * FROM %1 WHERE doc_id IN (%2)")
                                 .arg(QLatin1String(table), Utils::joinNumbers(held.keys(), QLatin1Char(','))),
                             &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows)) {
        DocInfo document = held.value(row.value(QStringLiteral("doc_id")).toLongLong());
        read(row, document);
        add(result, std::move(document));
    }
    return true;
}

// Marks the documents that have doc_agree_check rows: in an approval, with
// the stage and starter of the last row read.
void mark(DocInfo& document, const QSqlRecord& row)
{
    document.is_agree = 1;
    document.start_agree = true;
    document.stage_agree = qint16(row.value(QStringLiteral("stage")).toInt());
    document.user_start_agree_id = row.value(QStringLiteral("user_start_agree_id")).toLongLong();
}

void markAgreements(const QList<QSqlRecord>& rows, QHash<qint64, DocInfo>& documents)
{
    QHash<qint64, QSqlRecord> lastRow;
    for (const QSqlRecord& row : rows)
        lastRow.insert(row.value(QStringLiteral("doc_id")).toLongLong(), row);
    for (auto it = lastRow.cbegin(); it != lastRow.cend(); ++it) {
        const auto document = documents.find(it.key());
        if (document != documents.end())
            mark(*document, *it);
    }
}

void markAgreements(const QList<QSqlRecord>& rows, QList<DocInfo>& documents)
{
    QHash<qint64, QSqlRecord> lastRow;
    for (const QSqlRecord& row : rows)
        lastRow.insert(row.value(QStringLiteral("doc_id")).toLongLong(), row);
    if (lastRow.isEmpty())
        return;
    for (DocInfo& document : documents) {
        const auto it = lastRow.constFind(document.id);
        if (it != lastRow.cend())
            mark(document, *it);
    }
}

// children (when given) takes every row read, parent id to id, in id order.
template<typename Result>
bool loadInto(QSqlDatabase* db, Result& result, QMultiMap<qint64, qint64>* children)
{
    if (!db) {
        LOG_ERR << "db" << "is null";
        return false;
    }
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    const DocAttrsCache* attributes = DocAttrsCache::instance();
    const DocumentsCache* documents = DocumentsCache::instance();
    QMap<qint64, DocInfo> buildings;
    QMap<qint64, DocInfo> plans;
    TextPool pool;
    qint64 lastId = 0;
    // Rows are read by position straight from the query into their records:
    // no page of rows is held besides them.
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    // The table is made once at its full size, not grown (and copied) step
    // by step.
    if (query.exec(QStringLiteral("SELECT count(*) FROM documents WHERE type <> %1 AND type <> %2")
                       .arg(int(DocInfo::Conclusion))
                       .arg(int(DocInfo::MessageFile)))
        && query.next())
        result.reserve(result.size() + query.value(0).toInt());
    typename InserterOf<Result>::type inserter(result, children);
    for (const qint64* after = nullptr;; after = &lastId) {
        if (!query.exec(documentsPageQuery(after))) {
            LOG_ERR << DB_ERR << "documents cannot be read:" << query.lastError().text();
            return false;
        }
        int rows = 0;
        while (query.next()) {
            ++rows;
            DocInfo document = documentFromRow(query, &pool);
            lastId = document.id;
            inserter.addChild(document.parent_id, document.id);
            if (document.id == 0) {
                LOG_ERR << "invalid doc id!" << document.id;
                continue;
            }
            if (document.type != DocInfo::BareFolder)
                document.attr_values = attributes->getDocAttrValues(document.id);
            if (document.type == DocInfo::CumulativeStatement)
                document.is_show_changes_cs = documents->hasCumulativeStatementChangesNoLock(document.id);
            if (document.type == DocInfo::Building)
                buildings.insert(document.id, document);
            else if (document.type == DocInfo::CalendarPlan)
                plans.insert(document.id, document);
            else
                inserter.add(std::move(document));
        }
        if (query.lastError().isValid()) {
            LOG_ERR << DB_ERR << "documents cannot be read:" << query.lastError().text();
            return false;
        }
        if (rows == 0)
            break;
    }
    query.finish();
    inserter.finish();
    if (!appendWithData(*smeta, "buildings_data", buildings, readBuilding, result)
        || !appendWithData(*smeta, "plans_data", plans, readPlan, result))
        return false;
    QList<QSqlRecord> agreements;
    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM doc_agree_check"), &agreements))
        return false;
    markAgreements(agreements, result);
    return true;
}

} // namespace

namespace DocMgr {

QList<DocInfo> loadAllDocuments(QSqlDatabase* db, bool* ok)
{
    QList<DocInfo> documents;
    const bool read = loadInto(db, documents, nullptr);
    if (ok)
        *ok = read;
    return documents;
}

bool loadAllDocuments(QSqlDatabase* db, QHash<qint64, DocInfo>& documents, QMultiMap<qint64, qint64>* children)
{
    return loadInto(db, documents, children);
}

DocInfo loadDocument(QSqlDatabase* db, qint64 id, bool* found, bool* ok)
{
    *found = false;
    *ok = false;
    if (!db) {
        LOG_ERR << "db" << "is null";
        return DocInfo();
    }
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    QList<QSqlRecord> rows;
    if (!smeta->selectRecords(QStringLiteral("SELECT %1 FROM documents WHERE id=%2")
                                  .arg(QLatin1String(kDocumentColumns))
                                  .arg(id),
                              &rows))
        return DocInfo();
    QList<DocInfo> documents;
    if (!rows.isEmpty())
        documents << documentFromRow(rows.first());
    const bool kept = !documents.isEmpty() && documents.first().type != DocInfo::Conclusion
                      && documents.first().type != DocInfo::MessageFile;
    if (!kept) {
        *ok = true;
        return DocInfo();
    }
    // A building or plan takes its data row, the last one when there are
    // several, as the full load leaves it; one without a row is not kept.
    const DocInfo::Kind kind = DocInfo::Kind(documents.first().type);
    if (kind == DocInfo::Building || kind == DocInfo::CalendarPlan) {
        QMap<qint64, DocInfo> held{{id, documents.first()}};
        documents.clear();
        const bool dataRead = kind == DocInfo::Building
                                  ? appendWithData(*smeta, "buildings_data", held, readBuilding, documents)
                                  : appendWithData(*smeta, "plans_data", held, readPlan, documents);
        if (!dataRead)
            return DocInfo();
        if (documents.isEmpty()) {
            *ok = true;
            return DocInfo();
        }
        documents = {documents.last()};
    }
    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM doc_agree_check WHERE doc_id=%1").arg(id), &rows))
        return DocInfo();
    markAgreements(rows, documents);
    *found = true;
    *ok = true;
    return documents.first();
}

bool containsSameCumulRow(const QList<QSharedPointer<CumulStatementInfo>>& rows, const CumulStatementInfo& row)
{
    return std::any_of(rows.cbegin(), rows.cend(),
                       [&row](const QSharedPointer<CumulStatementInfo>& listed) { return listed->sameKey(row); });
}

QList<qint64> selectDocsOnCheck(const UserInfo& user)
{
    const SessionUserInfo rights = SessionUserInfo::fromUser(user);
    const QString checkerStatuses = statusIdsOf(kCheckerReceiver);
    const QString responsibleStatuses = statusIdsOf(kResponsibleReceiver);
    const QString checkerClause = QStringLiteral(" (status IN (%1) AND checker_id = %2) ");
    QStringList clauses;
    if (!checkerStatuses.isEmpty())
        clauses << checkerClause.arg(checkerStatuses).arg(user.id);
    // The group's checks, also when no status waits for a checker (the
    // clause then matches nothing).
    if (rights.hasRight(RightsMask::AssignChecker))
        clauses << checkerClause.arg(checkerStatuses).arg(user.parent_id);
    if (!responsibleStatuses.isEmpty())
        clauses << QStringLiteral(" (status IN (%1) AND responsible_id = %2) ").arg(responsibleStatuses).arg(user.id);
    if (clauses.isEmpty())
        return {};
    return selectIds(QStringLiteral("SELECT id FROM documents WHERE") + clauses.join(QStringLiteral("OR")));
}

QList<qint64> selectDocsOnGroupCheck(const UserInfo& user)
{
    if (!SessionUserInfo::fromUser(user).hasRight(RightsMask::AssignChecker))
        return {};
    return selectIds(QStringLiteral("SELECT id FROM documents WHERE (status IN (%1) AND (checker_id = %2 OR "
                                    "checker_id IN (SELECT id FROM users WHERE parent_id = %2))) ")
                         .arg(statusIdsOf(kCheckerReceiver))
                         .arg(user.parent_id));
}

} // namespace DocMgr
