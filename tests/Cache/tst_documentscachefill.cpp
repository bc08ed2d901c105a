// The documents cache filled from a storage database of many rows of every
// kind: the table and the tree index, put together while the rows are still
// being read, hold what reading the same rows one by one gives, and the
// cache answers from them as it would from those.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/documentsloader.h"

#include "logcapture.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QtTest>

#include <algorithm>

using namespace StorageDocRows;

namespace {

const int kApprovalFile = 29;
// Enough rows for the fill to hand many batches over, so that a parent and
// its children, or the rows of one id, lie in different batches.
const int kGeneratedRows = 2600;
// Above every generated id: the top of the chain that spans the batches.
const qint64 kTopFolder = 5000;

DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

// Every field the load sets, named, so that a difference shows which.
QStringList fieldsOf(const DocInfo& d)
{
    const DocBuildingInfo& b = d.building.get();
    const DocPlanInfo& p = d.plan.get();
    QStringList attributes;
    for (auto it = d.attr_values.cbegin(); it != d.attr_values.cend(); ++it)
        attributes << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    const QList<QPair<const char*, QVariant>> fields{
        {"id", d.id},
        {"parent_id", d.parent_id},
        {"type", d.type},
        {"name", d.name},
        {"extension", d.extension},
        {"code", d.code},
        {"owner", d.owner},
        {"date", d.date},
        {"desc", d.desc},
        {"parent_perm", d.parent_perm},
        {"status", d.status},
        {"status_comment", d.status_comment},
        {"status_date", d.status_date},
        {"status_date_stored", d.status_date_stored},
        {"status_date_finish", d.status_date_finish},
        {"checker_id", d.checker_id},
        {"responsible_id", d.responsible_id},
        {"password", d.password},
        {"doc_sum", d.doc_sum},
        {"date_changed", d.date_changed},
        {"rows", d.rows},
        {"id_vid", d.id_vid},
        {"cumul_statement_id", d.cumul_statement_id},
        {"cumul_statement_connect_doc_id", d.cumul_statement_connect_doc_id},
        {"cumul_statement_connect_vers", d.cumul_statement_connect_vers},
        {"smeta_indicators", d.smeta_indicators},
        {"info_widgets_state", d.info_widgets_state},
        {"attr_values", attributes.join(QLatin1Char(';'))},
        {"is_agree", d.is_agree},
        {"start_agree", d.start_agree},
        {"stage_agree", d.stage_agree},
        {"user_start_agree_id", d.user_start_agree_id},
        {"building made", d.building.isMade()},
        {"building", QStringList{b.region, b.adress, QString::number(b.is_active), QString::number(b.cur_stage),
                                 b.year_start, b.year_finish, b.investor, b.customer, b.our_org, b.technadzor,
                                 QString::number(b.build_state), b.contractors, b.designers}
                         .join(QLatin1Char('|'))},
        {"plan made", d.plan.isMade()},
        {"plan", QStringList{p.header, p.object, p.region, p.adress, QString::number(p.cur_stage),
                             p.start_date_plan, p.start_date_fact, p.finish_date_plan, p.finish_date_fact,
                             p.prognosis_date, QString::number(p.cost_dog), QString::number(p.cost_plan),
                             QString::number(p.rent_dog), QString::number(p.rent_plan), p.percent_plan,
                             p.percent_fact, QString::number(p.complited), p.contractors,
                             QString::number(p.plan_version), QString::number(p.fact_version),
                             QString::number(p.plan_state)}
                     .join(QLatin1Char('|'))},
    };
    QStringList described;
    for (const auto& field : fields)
        described << QStringLiteral("%1=%2").arg(QLatin1String(field.first), field.second.toString());
    return described;
}

QList<qint64> idsOf(const QList<DocInfo>& records)
{
    QList<qint64> ids;
    for (const DocInfo& record : records)
        ids << record.id;
    return ids;
}

} // namespace

class TestDocumentsCacheFill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void recordsAsReadOneByOne();
    void treeIndexInReadOrder();
    void childrenAnswers();
    void pathsAcrossBatches_data();
    void pathsAcrossBatches();

private:
    // The documents table read row by row on this thread, a later record of
    // an id replacing the earlier one, as the cache's table keeps them.
    bool readOneByOne(QHash<qint64, DocInfo>& documents);
    // Every row's parent id to id, in id order: the tree index's definition.
    bool readChildren(QMultiMap<qint64, qint64>& children);
    void walk(const QMultiMap<qint64, qint64>& children, const QHash<qint64, DocInfo>& documents, qint64 parentId,
              QSet<qint64>& visited, QList<qint64>& ids);

    StorageDbFile m_file;
};

// Rows of every kind in turn: folders, documents, estimates, plans (most with
// a data row, one with two, some with none), bare folders, links,
// conclusions and message files (left out), buildings (likewise), cumulative
// statements, approval files; names to simplify, descriptions to trim,
// indicators with commas, rows with their own permissions and rows that
// inherit them, approvals (one document with two rows), attribute values, a
// row of id 0 and a chain whose links lie far apart in id order.
void TestDocumentsCacheFill::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    const QString kinds = QStringLiteral("CASE i % 13 WHEN 0 THEN %1 WHEN 1 THEN %2 WHEN 2 THEN %3 WHEN 3 THEN %4 "
                                         "WHEN 4 THEN %5 WHEN 5 THEN %6 WHEN 6 THEN %7 WHEN 7 THEN %8 WHEN 8 THEN %9 "
                                         "WHEN 9 THEN %10 WHEN 10 THEN %11 ELSE %2 END")
                              .arg(Folder)
                              .arg(Document)
                              .arg(Estimate)
                              .arg(Plan)
                              .arg(BareFolder)
                              .arg(Link)
                              .arg(Conclusion)
                              .arg(MessageFile)
                              .arg(Building)
                              .arg(Statement)
                              .arg(kApprovalFile);
    QVERIFY(db.exec("BEGIN"));
    QVERIFY(db.exec(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO documents (id, parent_id, type, name, extension, code, owner, date, desc, parent_perm, "
            "status, status_comment, status_date, status_date_finish, checker_id, responsible_id, password, sum, "
            "date_changed, rows, id_vid, cumul_statement_id, cumul_statement_connect_doc_id, "
            "cumul_statement_connect_vers, smeta_indicators, info_widgets_state) "
            "SELECT i, CASE WHEN i % 100 = 1 THEN %2 WHEN i % 9 = 0 THEN i + 300 ELSE i - (i - 1) % 100 END, "
            "CASE WHEN i % 100 = 1 THEN %3 ELSE %4 END, "
            "CASE i % 5 WHEN 0 THEN ' doc  ' || i || ' ' WHEN 1 THEN 'Документ ' || i ELSE 'doc ' || i END, "
            "CASE i % 3 WHEN 0 THEN 'xls' WHEN 1 THEN 'doc' ELSE '' END, 'К-' || i, i % 4, "
            "'2024031109' || (i % 60), CASE i % 4 WHEN 0 THEN '  описание  ' WHEN 1 THEN 'описание' ELSE '' END, "
            "CASE WHEN i % 7 = 0 THEN 0 ELSE 1 END, i % 3, CASE WHEN i % 11 = 0 THEN 'на проверку' ELSE '' END, "
            "'202403' || (10 + i % 20), '20240325', i % 5, i % 6, CASE WHEN i % 17 = 0 THEN 'секрет' ELSE '' END, "
            "CAST(i * 10.5 AS TEXT), '20240312100000', i % 500, i % 4, i % 8, i % 10, i % 3, "
            "CASE i % 3 WHEN 0 THEN '1,5##2,25' WHEN 1 THEN '1.5##2' ELSE '' END, "
            "CASE WHEN i % 2 = 0 THEN 'w' ELSE '' END FROM n")
            .arg(kGeneratedRows)
            .arg(kTopFolder)
            .arg(Folder)
            .arg(kinds)));
    // A chain read from its foot up: each link lies in a later batch than the
    // one below it.
    QVERIFY(addDocument(db, kTopFolder, -1, Folder, "Верх"));
    QVERIFY(db.execAll({QStringLiteral("UPDATE documents SET type = %1, parent_id = 2101, name = 'Низ' WHERE id = 2")
                            .arg(Document),
                        QStringLiteral("UPDATE documents SET type = %1, parent_id = 1201 WHERE id = 2101").arg(Folder),
                        QStringLiteral("UPDATE documents SET name = ' Середина  чуть ' WHERE id = 1201")}));
    QVERIFY(addDocument(db, 0, 1, Document, "zero"));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO buildings_data (doc_id, region, adress, is_active, cur_stage, "
                                   "year_start, investor, build_state, designers) "
                                   "SELECT id, 'Север ' || id, 'ул. ' || id, id % 2, id % 5, '20' || (id % 30), "
                                   "'инвестор', id % 3, 'd' FROM documents WHERE type = %1 AND id % 2 = 0")
                        .arg(Building)));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO plans_data (doc_id, plan_id, fact_id, header, object, cur_stage, "
                                   "prognos_date, cost_dog, cost_plan, completed, rent_dog_fact, percent_fact, "
                                   "plan_state) SELECT id, id % 7, id % 9, 'план ' || id, 'объект', id % 4, "
                                   "'20250101', id * 1.25, id, 0.5, 2.5, '40', id % 2 "
                                   "FROM documents WHERE type = %1 AND id % 3 <> 0")
                        .arg(Plan)));
    // Of the rows of one building or plan the last one stays.
    const QList<std::tuple<qint64, const char*>> planRows{{16, "первый"}, {16, "второй"}};
    for (const auto& [id, header] : planRows)
        QVERIFY(db.insertRow("plans_data", {{"doc_id", id}, {"header", header}}));
    QVERIFY(db.insertRow("buildings_data", {{"doc_id", 34}, {"region", "Юг"}}));
    QVERIFY(db.execAll({"INSERT INTO doc_attributes (id, name, type, doc_types) VALUES (1, 'a', 0, '1;2;')",
                        "INSERT INTO doc_attributes (id, name, type, doc_types) VALUES (2, 'b', 0, '1;')",
                        "INSERT INTO doc_attr_values SELECT id, 1, 'значение ' || id FROM documents "
                        "WHERE id % 10 = 2",
                        "INSERT INTO doc_attr_values SELECT id, 2, 'b' FROM documents WHERE id % 20 = 2",
                        "INSERT INTO doc_agree_check (doc_id, stage, user_start_agree_id) "
                        "SELECT id, id % 4, id % 7 FROM documents WHERE id % 23 = 0",
                        "INSERT INTO doc_agree_check (doc_id, stage, user_start_agree_id) VALUES (69, 9, 99)",
                        "INSERT INTO doc_permissions (doc_id, user_id, perm_mask) "
                        "SELECT id, -1, 1 FROM documents WHERE id % 100 = 1",
                        "INSERT INTO doc_permissions (doc_id, user_id, perm_mask) "
                        "SELECT id, 5, 7 FROM documents WHERE id % 7 = 0",
                        // A statement with a row of changes and one without.
                        "INSERT INTO cumulative_statements (id, smet_id, doc_id, version, type_version) "
                        "VALUES (1, 9, 2, 1, -1)",
                        "INSERT INTO cumulative_statements (id, smet_id, doc_id, version, type_version) "
                        "VALUES (2, 22, 2, 1, 1)"}));
    QVERIFY(db.exec("COMMIT"));
    QVERIFY(DocAttrsCache::instance()->init(db.db()));
    LogCapture log;
    QVERIFY(cache()->init(db.db()));
    QCOMPARE(log.errorCount("invalid doc id!"), 1);
}

void TestDocumentsCacheFill::cleanupTestCase()
{
    m_file.remove();
}

bool TestDocumentsCacheFill::readOneByOne(QHash<qint64, DocInfo>& documents)
{
    LogCapture log;
    bool ok = false;
    const QList<DocInfo> read = DocMgr::loadAllDocuments(m_file.db().db(), &ok);
    for (const DocInfo& document : read)
        documents[document.id] = document;
    return ok;
}

bool TestDocumentsCacheFill::readChildren(QMultiMap<qint64, qint64>& children)
{
    QSqlQuery query(*m_file.db().db());
    if (!query.exec(QStringLiteral("SELECT parent_id, id FROM documents WHERE type <> %1 AND type <> %2 ORDER BY id")
                        .arg(Conclusion)
                        .arg(MessageFile)))
        return false;
    while (query.next())
        children.insert(query.value(0).toLongLong(), query.value(1).toLongLong());
    return true;
}

// The sub-tree as the cache walks it, over the index as read.
void TestDocumentsCacheFill::walk(const QMultiMap<qint64, qint64>& children,
                                  const QHash<qint64, DocInfo>& documents, qint64 parentId, QSet<qint64>& visited,
                                  QList<qint64>& ids)
{
    for (auto it = children.constFind(parentId); it != children.cend() && it.key() == parentId; ++it) {
        const qint64 id = it.value();
        if (!documents.contains(id) || visited.contains(id))
            continue;
        visited.insert(id);
        ids << id;
        walk(children, documents, id, visited, ids);
    }
}

void TestDocumentsCacheFill::recordsAsReadOneByOne()
{
    QHash<qint64, DocInfo> expected;
    QVERIFY(readOneByOne(expected));
    // The fixture leaves out conclusions, message files and the buildings and
    // plans without data; what is left is most of the rows.
    QVERIFY(expected.size() > kGeneratedRows / 2);
    QVERIFY(!expected.contains(0));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        DocInfo cached;
        {
            DocumentsCache::DataLock lock;
            QVERIFY2(cache()->getDocumentNoLock(it.key(), cached), qPrintable(QString::number(it.key())));
        }
        QCOMPARE(fieldsOf(cached), fieldsOf(*it));
        // Only the cache's fill knows the statements' rows.
        QCOMPARE(cached.is_show_changes_cs, it.key() == 9);
    }
    for (qint64 id = 0; id <= kTopFolder; ++id) {
        DocInfo cached;
        DocumentsCache::DataLock lock;
        QCOMPARE(cache()->getDocumentNoLock(id, cached), expected.contains(id));
    }
    // The last of two data rows, and of two approval rows.
    QCOMPARE(expected.value(16).plan->header, QStringLiteral("второй"));
    QCOMPARE(expected.value(34).building->region, QStringLiteral("Юг"));
    QCOMPARE(expected.value(69).stage_agree, qint16(9));
}

void TestDocumentsCacheFill::treeIndexInReadOrder()
{
    QHash<qint64, DocInfo> documents;
    QVERIFY(readOneByOne(documents));
    QMultiMap<qint64, qint64> children;
    QVERIFY(readChildren(children));
    QList<qint64> expected;
    QSet<qint64> visited{-1};
    walk(children, documents, -1, visited, expected);
    QVERIFY(expected.size() > 100);
    QList<DocInfo> records;
    cache()->collectChildren(-1, records, true);
    QCOMPARE(idsOf(records), expected);
    // The row of id 0 is in the index, under its parent, though not cached.
    QVERIFY(children.values(1).contains(0));
}

void TestDocumentsCacheFill::childrenAnswers()
{
    QHash<qint64, DocInfo> documents;
    QVERIFY(readOneByOne(documents));
    QMultiMap<qint64, qint64> children;
    QVERIFY(readChildren(children));
    for (const qint64 parentId : children.uniqueKeys()) {
        QList<qint64> expected;
        QList<qint64> ids = children.values(parentId);
        std::sort(ids.begin(), ids.end());
        for (const qint64 id : qAsConst(ids)) {
            if (documents.contains(id) && documents.value(id).type != kApprovalFile)
                expected << id;
        }
        QCOMPARE(idsOf(cache()->getChildRecords(parentId)), expected);
    }
}

void TestDocumentsCacheFill::pathsAcrossBatches_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("path");
    QTest::newRow("foot of the chain") << qint64(2) << "Верх/Середина чуть/Документ 2101/Низ";
    QTest::newRow("middle") << qint64(2101) << "Верх/Середина чуть/Документ 2101";
    QTest::newRow("parent read later") << qint64(27) << "Верх/Документ 301/doc 327/doc 27";
    QTest::newRow("name simplified") << qint64(1205) << "Верх/Середина чуть/doc 1205";
    QTest::newRow("plan with its data") << qint64(2512) << "Верх/Документ 2501/doc 2512";
}

void TestDocumentsCacheFill::pathsAcrossBatches()
{
    QFETCH(qint64, id);
    QFETCH(QString, path);
    QString built;
    QVERIFY(cache()->getPath(id, built, false));
    QCOMPARE(built, path);
}

QTEST_MAIN(TestDocumentsCacheFill)
#include "tst_documentscachefill.moc"
