// The status store on a storage database made by our schema (the general
// workflow: statuses 1-6 of schema 0, transitions 1>2, 2>3, 3>5, 3>4, 5>6,
// 6>3), and its row records.
#include "documentStatus/statusinfo.h"
#include "documentStatus/statusmgr.h"

#include "logcapture.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Builds a record without a query. The map hands out its keys alphabetically, so the fields are
// not in table order and a reader has to find them by name.
QSqlRecord recordOf(const QVariantMap& values)
{
    QSqlRecord record;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The field takes the type of its value, so a typed null such as QVariant(QVariant::Int)
        // becomes an integer field that holds NULL.
        QSqlField field(it.key(), it.value().type());
        field.setValue(it.value());
        record.append(field);
    }
    return record;
}

// Packs each transition into one number, 2>3 as 23, and keeps the list's order. This is
// unambiguous only for one-digit ids: 1>12 and 2>2 would both give 22.
QList<qint64> relationPairs(const QList<StatusRelationInfo>& relations)
{
    QList<qint64> pairs;
    for (const StatusRelationInfo& relation : relations)
        pairs << relation.id_in * 10 + relation.id_out;
    return pairs;
}

// Every field of the record, in column order of the table.
QString columnsOf(const StatusInfo& s)
{
    // Status 3 reads "3|Взят на проверку|5|2|5|1|0|2|3|-1|1|0": period 5, receiver 2, reminder 5,
    // active, no abilities, changer 2, ord 3, group -1, type 1, schema 0. Names used with it must
    // not hold a marker such as %5, because a later arg() would fill it in.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12")
        .arg(s.id)
        .arg(s.name)
        .arg(s.period)
        .arg(s.receiver)
        .arg(s.remind_day_count)
        .arg(s.is_active ? 1 : 0)
        .arg(s.abilities)
        .arg(s.changer)
        .arg(s.ord)
        .arg(s.group_id)
        .arg(s.type)
        .arg(s.id_schema);
}

// Keeps order and duplicates, so comparing the names also checks how a reader sorts.
QStringList namesOf(const QList<StatusInfo>& statuses)
{
    QStringList names;
    for (const StatusInfo& status : statuses)
        names << status.name;
    return names;
}

// A group of -1 puts the status at the top level. Id and ord are left alone, because the store
// assigns both when it writes the record.
StatusInfo newStatus(const QString& name, qint64 schema, qint64 group = -1, quint8 type = StatusInfo::TypeStatus)
{
    StatusInfo status;
    status.name = name;
    status.id_schema = schema;
    status.group_id = group;
    status.type = type;
    return status;
}

// Makes every deletion from the table fail, so a writer's later statement
// fails after its earlier ones ran.
QString refuseDeletes(const char* table)
{
    // arg() fills every %1 at once, so the table names both the trigger and its target. The
    // trigger fires per row, so it refuses nothing while the table has no row to delete.
    // RAISE(ABORT) undoes only the failing statement; earlier ones in the transaction stay until
    // the store rolls them back.
    return QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE DELETE ON %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
        .arg(QLatin1String(table));
}

} // namespace

// Fixture for the store's static functions, with a database file renewed before every test
// function and data row. Calls that pass no connection make the store find the database itself;
// the others hand over the connection of the test file. Results are mostly checked by reading the
// tables with plain SQL, so that a reader and a writer cannot agree on the same mistake.
class TestStatusMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusRecordColumns_data();
    void statusRecordColumns();
    void schemaRecordFlags();
    void getStatusWithoutDatabase_data();
    void getStatusWithoutDatabase();
    void readersOfNewDatabase();
    void relationsOfOneSchemaOrAll();
    void holidays();
    void failedReadsSaySo_data();
    void failedReadsSaySo();

    void defaultWorkflowEveryColumn();
    void schemaReaders();
    void abilitiesText_data();
    void abilitiesText();
    void statusUsedByDocuments();
    void addStatusTakesNextIdAndOrd_data();
    void addStatusTakesNextIdAndOrd();
    void addAndUpdateSchema();
    void updateStatusKeepsItsPlace();
    void saveStatusRelations_data();
    void saveStatusRelations();
    void relationFlagsAndPlainPairs();
    void removals_data();
    void removals();
    void failedWritesChangeNothing_data();
    void failedWritesChangeNothing();
    void copyGeneralSchemaRemapsIdsAndTransitions();
    void copyStatusesFollowCopiedGroups();
    void failedCopyLeavesTargetAsItWas();

private:
    StorageDbFile m_file;
};

void TestStatusMgr::initTestCase()
{
    // If the database cannot be built, QtTest skips every test function.
    QVERIFY(m_file.build());
}

void TestStatusMgr::init()
{
    // A failure here skips the test function that was to follow, so no test runs on rows left by
    // another.
    QVERIFY(m_file.renew());
}

void TestStatusMgr::cleanup()
{
    // Some tests have already removed the file themselves, so this may run a second time for the
    // same file.
    m_file.remove();
}

// Only the number 1 counts as active. Another number, the text "true" and NULL all read as
// inactive.
void TestStatusMgr::statusRecordColumns_data()
{
    QTest::addColumn<QVariant>("isActive");
    QTest::addColumn<bool>("active");
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("2") << QVariant(2) << false;
    QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false;
    // A QVariant built from a type alone is null, which stands for a NULL column of integer type.
    QTest::newRow("NULL") << QVariant(QVariant::Int) << false;
}

void TestStatusMgr::statusRecordColumns()
{
    QFETCH(QVariant, isActive);
    QFETCH(bool, active);
    StatusInfo status;
    // The id does not fit into 32 bits, so reading it through an int would show. Receiver,
    // abilities and changer are wider than their fields on purpose.
    status.fromSqlRecord(recordOf({{"id", 9000000000LL},
                                   {"name", QStringLiteral("Взят на проверку")},
                                   {"period", 5},
                                   {"receiver", 258},
                                   {"remind_day_count", 3},
                                   {"is_active", isActive},
                                   {"abilities", 0x108},
                                   {"changer", 0x1FF},
                                   {"ord", 7},
                                   {"group_id", -1},
                                   {"type", 2},
                                   {"id_schema", 4}}));
    QCOMPARE(status.is_active, active);
    QCOMPARE(status.id, 9000000000LL);
    QCOMPARE(status.name, QStringLiteral("Взят на проверку"));
    QCOMPARE(status.period, 5);
    QCOMPARE(status.remind_day_count, 3);
    QCOMPARE(status.ord, 7);
    QCOMPARE(status.group_id, qint64(-1));
    QCOMPARE(status.id_schema, qint64(4));
    QCOMPARE(status.type, quint8(2));
    // The 8-bit fields keep the low byte.
    QCOMPARE(status.receiver, qint8(2));
    // 0x108 keeps 0x08 and 258, which is 0x102, keeps 2. The low byte of 0x1FF is 0xFF, which
    // reads as -1 in the signed changer.
    QCOMPARE(status.abilities, quint8(0x08));
    QCOMPARE(status.changer, qint8(-1));
}

void TestStatusMgr::schemaRecordFlags()
{
    SchemaInfo schema;
    // A fresh record has both flags on, so the 0 for use_general below proves that the column is
    // really read.
    QCOMPARE(schema.is_active, true);
    QCOMPARE(schema.use_general, true);
    schema.fromSqlRecord(recordOf({{"id", 3}, {"id_company", 7}, {"name", "S"}, {"is_active", 1}, {"use_general", 0}}));
    QCOMPARE(schema.id, qint64(3));
    QCOMPARE(schema.id_company, qint64(7));
    QCOMPARE(schema.is_active, true);
    QCOMPARE(schema.use_general, false);
}

// The errors column tells a lookup that stops before the database from one that fails there:
// without a file, id 2 logs one error and id 0 none. An id that is simply not in the table is no
// error either.
void TestStatusMgr::getStatusWithoutDatabase_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<int>("errors");
    // Ids of 0 and below never reach the database.
    QTest::newRow("0, no file") << qint64(0) << false << 0;
    QTest::newRow("-3, no file") << qint64(-3) << false << 0;
    QTest::newRow("2, no file") << qint64(2) << false << 1;
    QTest::newRow("no such row") << qint64(77) << true << 0;
}

void TestStatusMgr::getStatusWithoutDatabase()
{
    QFETCH(qint64, id);
    QFETCH(bool, fileThere);
    QFETCH(int, errors);
    // init() has just renewed the file, so it is taken away only for the rows that want none.
    if (!fileThere)
        m_file.remove();
    LogCapture log;
    const StatusInfo status = StatusMgr::getStatus(id);
    // Both a failed read and an unknown id give the default record. Callers recognise it by its id
    // of 0, not by is_active, which is true.
    QCOMPARE(status.id, qint64(0));
    QVERIFY(status.name.isEmpty());
    QVERIFY(status.is_active);
    QCOMPARE(log.errorCount(QStringLiteral("db is null")), errors);
}

void TestStatusMgr::readersOfNewDatabase()
{
    // Type 2 marks a group. It shares the table with the statuses, and the readers below must sort
    // it to the right side.
    QVERIFY(m_file.db().exec("INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (20, 'Группа', -1, 2, 0)"));

    // Uses the store's own connection, while the read of the group below passes one in, so both
    // ways are covered.
    const StatusInfo checking = StatusMgr::getStatus(3);
    QCOMPARE(checking.name, QStringLiteral("Взят на проверку"));
    QCOMPARE(checking.receiver, qint8(StatusInfo::Checker));
    // A group is a row like any other for the single read.
    QCOMPARE(StatusMgr::getStatus(20, m_file.db().db()).type, quint8(StatusInfo::TypeGroup));

    bool ok = false;
    const QMap<qint64, StatusInfo> statuses = StatusMgr::getStatusMap(m_file.db().db(), &ok);
    QVERIFY(ok);
    // Group 20 is left out of the map of statuses and appears only among the group names.
    QCOMPARE(statuses.keys(), (QList<qint64>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(statuses.value(1).abilities, quint8(StatusInfo::StartStatus));
    QCOMPARE(statuses.value(5).receiver, qint8(StatusInfo::Responsible));

    const QMap<qint64, QString> groups = StatusMgr::getGroupNames(m_file.db().db(), &ok);
    QVERIFY(ok);
    QCOMPARE(groups, (QMap<qint64, QString>{{20, QStringLiteral("Группа")}}));

    // A new database already holds two schemas, 0 for the general one and 1 for the organisation.
    const QMap<qint64, SchemaInfo> schemas = StatusMgr::getSchemas(m_file.db().db(), &ok);
    QVERIFY(ok);
    QCOMPARE(schemas.keys(), (QList<qint64>{0, 1}));
    QCOMPARE(schemas.value(0).name, QStringLiteral("Общая схема"));
    QCOMPARE(schemas.value(1).name, QStringLiteral("Наша организация"));
    QVERIFY(schemas.value(1).use_general);
}

void TestStatusMgr::relationsOfOneSchemaOrAll()
{
    // Neither 8 nor 9 exists as a status. The transitions are read from their own table, so the
    // row still has to come back.
    QVERIFY(m_file.db().exec("INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES (8, 9, 6, 5)"));
    bool ok = false;
    // A schema of -1 asks for the transitions of all schemas, so 8>9 of schema 5 follows the six
    // of schema 0.
    const QList<StatusRelationInfo> all = StatusMgr::getStatusRelations(m_file.db().db(), -1, &ok);
    QVERIFY(ok);
    // 35 stands before 34 because the rows come back in the order in which they were stored, not
    // sorted by id.
    QCOMPARE(relationPairs(all), (QList<qint64>{12, 23, 35, 34, 56, 63, 89}));
    QCOMPARE(all.last().flags, quint32(6));
    QCOMPARE(all.last().id_schema, qint64(5));
    QCOMPARE(relationPairs(StatusMgr::getStatusRelations(m_file.db().db(), 0)), (QList<qint64>{12, 23, 35, 34, 56, 63}));
    QCOMPARE(relationPairs(StatusMgr::getStatusRelations(m_file.db().db(), 5)), QList<qint64>{89});
    // A schema without transitions gives an empty list.
    QVERIFY(StatusMgr::getStatusRelations(m_file.db().db(), 6).isEmpty());
}

void TestStatusMgr::holidays()
{
    // Without a WHERE clause this changes the row that a new database already has; it adds none.
    QVERIFY(m_file.db().exec("UPDATE holidays SET excluded_workdays = '20240101', excluded_holidays = '20240106'"));
    // Starting with other texts proves that a successful read overwrites them.
    QString workdays = QStringLiteral("old workdays");
    QString days = QStringLiteral("old holidays");
    QVERIFY(StatusMgr::getHolidays(m_file.db().db(), &workdays, &days));
    QCOMPARE(workdays, QStringLiteral("20240101"));
    QCOMPARE(days, QStringLiteral("20240106"));

    // No row: the texts stay as they were.
    QVERIFY(m_file.db().exec("DELETE FROM holidays"));
    workdays = QStringLiteral("kept");
    // An empty table counts as a successful read, so the result is true even though nothing was
    // filled in.
    QVERIFY(StatusMgr::getHolidays(m_file.db().db(), &workdays, &days));
    QCOMPARE(workdays, QStringLiteral("kept"));

    QVERIFY(m_file.db().exec("DROP TABLE holidays"));
    LogCapture log;
    // Now the query itself fails: the result is false, and the caller's texts are still untouched.
    QVERIFY(!StatusMgr::getHolidays(m_file.db().db(), &workdays, &days));
    QCOMPARE(workdays, QStringLiteral("kept"));
}

// Four readers, each without a connection and with a failing query, make eight rows.
void TestStatusMgr::failedReadsSaySo_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("message");
    for (const char* reader : {"statuses", "groups", "schemas", "relations"}) {
        // The reader of schemas words its message differently from the other three, so the
        // expected text depends on the reader.
        const QString nullMessage = QLatin1String(reader) == QLatin1String("schemas") ? "db==0" : "db is null";
        QTest::addRow("%s, no connection", reader) << QString::fromLatin1(reader) << false << nullMessage;
        QTest::addRow("%s, query fails", reader) << QString::fromLatin1(reader) << true << ":DB_Err:";
    }
}

// A read that fails gives an empty result and ok false, so that a cache can
// tell it from an empty table.
void TestStatusMgr::failedReadsSaySo()
{
    QFETCH(QString, reader);
    QFETCH(bool, connected);
    QFETCH(QString, message);
    // Three tables are enough for four readers, because groups are read from the statuses table.
    QVERIFY(m_file.db().execAll({"DROP TABLE statuses", "DROP TABLE schema", "DROP TABLE status_relations"}));
    QSqlDatabase* db = connected ? m_file.db().db() : nullptr;

    // Each entry reduces its reader to the size of the result, so one comparison serves four
    // return types. The lambdas copy the pointer, which may be null.
    const QMap<QString, std::function<int(bool*)>> readers{
        {"statuses", [db](bool* ok) { return StatusMgr::getStatusMap(db, ok).size(); }},
        {"groups", [db](bool* ok) { return StatusMgr::getGroupNames(db, ok).size(); }},
        {"schemas", [db](bool* ok) { return StatusMgr::getSchemas(db, ok).size(); }},
        {"relations", [db](bool* ok) { return StatusMgr::getStatusRelations(db, -1, ok).size(); }},
    };
    LogCapture log;
    // Starts as true, so the check below passes only if the reader itself sets it to false.
    bool ok = true;
    QCOMPARE(readers.value(reader)(&ok), 0);
    QVERIFY(!ok);
    QVERIFY2(log.errorCount(message) >= 1, qPrintable(log.errors().join('\n')));
}

// Schema 0 and 1 are made by the schema; the six statuses carry every column
// as the general workflow defines them.
void TestStatusMgr::defaultWorkflowEveryColumn()
{
    // The name of status 1 is a single blank and not empty, which its line shows as "1| |". Its
    // abilities of 8 are the start ability.
    QStringList statuses;
    for (const StatusInfo& status : StatusMgr::getSchemaStatuses(0))
        statuses << columnsOf(status);
    QCOMPARE(statuses, (QStringList{"1| |0|0|0|1|8|0|1|-1|1|0",
                                    "2|Необходима проверка|5|2|5|1|0|0|2|-1|1|0",
                                    "3|Взят на проверку|5|2|5|1|0|2|3|-1|1|0",
                                    "4|Проверка закончена|0|0|0|1|0|2|4|-1|1|0",
                                    "5|Переданы замечания|5|1|5|1|0|2|5|-1|1|0",
                                    "6|Замечания исправлены. Необходима проверка|5|2|5|1|0|1|6|-1|1|0"}));
    for (const StatusRelationInfo& relation : StatusMgr::getStatusRelations(0)) {
        QCOMPARE(relation.flags, quint32(0));
        QCOMPARE(relation.id_schema, qint64(0));
    }
    // Schema 0 belongs to company 0 and schema 1 to company 1. Both start active.
    const QMap<qint64, SchemaInfo> schemas = StatusMgr::getSchemas();
    QCOMPARE(schemas.value(0).id_company, qint64(0));
    QCOMPARE(schemas.value(1).id_company, qint64(1));
    QVERIFY(schemas.value(0).is_active && schemas.value(1).is_active);
}

void TestStatusMgr::schemaReaders()
{
    // Group 9 of schema 5 holds statuses stored out of ord order; one status
    // stands at the top level.
    QVERIFY(m_file.db().execAll(
        {"INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (9, 'Группа', 10, -1, 2, 5)",
         "INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (10, 'ord 4', 14, 9, 1, 5)",
         "INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (11, 'ord 2', 12, 9, 1, 5)",
         "INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (12, 'ord 3', 13, 9, 1, 5)",
         "INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (13, 'top', 11, -1, 1, 5)"}));

    // Sorted by ord over the whole schema, 10 to 14, whatever the group: the group row has 10,
    // "top" 11, and the members follow.
    QCOMPARE(namesOf(StatusMgr::getSchemaStatuses(5)), (QStringList{"Группа", "top", "ord 2", "ord 3", "ord 4"}));
    QCOMPARE(namesOf(StatusMgr::getSchemaStatusesOnly(5)), (QStringList{"top", "ord 2", "ord 3", "ord 4"}));
    QCOMPARE(namesOf(StatusMgr::getSchemaGroups(5)), QStringList{"Группа"});
    // The six default statuses and the four added ones make 10; the group row is not counted.
    QCOMPARE(StatusMgr::getStatusList().size(), 10);

    // QMultiMap returns values with equal keys newest first. Filling it in ascending ord would
    // therefore hand each group's statuses out backwards, so the order of insertion in the store
    // matters.
    const QMultiMap<qint64, StatusInfo> byGroup = StatusMgr::getSchemaStatusesByGroup(5);
    QCOMPARE(byGroup.uniqueKeys(), (QList<qint64>{-1, 9}));
    QCOMPARE(namesOf(byGroup.values(9)), (QStringList{"ord 2", "ord 3", "ord 4"}));
    QStringList inIterationOrder;
    // Walking the map is checked as well as values(), since a caller may use either and both must
    // follow ord.
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it) {
        if (it.key() == 9)
            inIterationOrder << it.value().name;
    }
    QCOMPARE(inIterationOrder, (QStringList{"ord 2", "ord 3", "ord 4"}));
    // A group is filed under its own parent, here -1 beside "top", and not under its own id.
    QCOMPARE(namesOf(byGroup.values(-1)), (QStringList{"Группа", "top"}));
    QVERIFY(StatusMgr::getSchemaStatusesByGroup(6).isEmpty());
}

// The lines do not follow the order of the bits: the texts for 0x1 and 0x8 come before those for
// 0x2 and 0x10. A bit without a text, such as 0x4, adds nothing, not even an empty line.
void TestStatusMgr::abilitiesText_data()
{
    QTest::addColumn<int>("abilities");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("0x9") << 0x9 << QStringLiteral("ПУ\nЗР");
    QTest::newRow("all four") << (0x1 | 0x2 | 0x8 | 0x10) << QStringLiteral("ПУ\nЗР\nАП\nЗУ");
    QTest::newRow("0x4 means nothing") << 0x4 << QString();
    QTest::newRow("0x12") << 0x12 << QStringLiteral("АП\nЗУ");
}

void TestStatusMgr::abilitiesText()
{
    QFETCH(int, abilities);
    QFETCH(QString, text);
    QCOMPARE(StatusMgr::abilitiesText(quint8(abilities)), text);
}

void TestStatusMgr::statusUsedByDocuments()
{
    // One document in status 3 is enough to make that status used, while status 4 stays free.
    QVERIFY(StorageDocRows::addDocument(m_file.db(), 100, -1, StorageDocRows::Document, "d", {{"status", 3}}));
    QVERIFY(StatusMgr::isStatusUsed(3));
    QVERIFY(!StatusMgr::isStatusUsed(4));
    // Unknown means in use: nobody deletes a status on a failed read.
    m_file.remove();
    // Status 4 was free a moment ago. With the file gone the same question is answered with yes.
    LogCapture log;
    QVERIFY(StatusMgr::isStatusUsed(4));
}

// Id and ord are each the highest stored value plus one, counted separately: a row with id 8 and
// ord 40 leads to 9 and 41. An empty table starts both at 1.
void TestStatusMgr::addStatusTakesNextIdAndOrd_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<qint64>("schema");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("ord");
    QTest::newRow("empty table") << QStringList{"DELETE FROM statuses"} << qint64(0) << qint64(1) << 1;
    // The order counter is shared by every schema.
    QTest::newRow("schema 5 after the general workflow") << QStringList() << qint64(5) << qint64(7) << 7;
    QTest::newRow("ord above id")
        << QStringList{"INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (8, 'x', 40, -1, 1, 2)"}
        << qint64(2) << qint64(9) << 41;
}

void TestStatusMgr::addStatusTakesNextIdAndOrd()
{
    QFETCH(QStringList, before);
    QFETCH(qint64, schema);
    QFETCH(qint64, id);
    QFETCH(int, ord);
    // Runs on top of the default workflow. An empty list changes nothing, so the new status then
    // follows the six existing ones.
    QVERIFY(m_file.db().execAll(before));
    StatusInfo status = newStatus(QStringLiteral("Новый"), schema);
    status.period = 3;
    status.receiver = StatusInfo::Responsible;
    status.remind_day_count = 2;
    status.changer = 2;
    // Abilities and the inactive state are set only to show that adding ignores them.
    status.abilities = StatusInfo::StartStatus | StatusInfo::EditLock;
    status.is_active = false;
    QVERIFY(StatusMgr::addStatus(&status));
    // The id and ord that were assigned are written back into the caller's record, so it can be
    // used at once without another read.
    QCOMPARE(status.id, id);
    QCOMPARE(status.ord, ord);
    // A new status starts active and without abilities, whatever the record held.
    QCOMPARE(columnsOf(StatusMgr::getStatus(id)),
             QStringLiteral("%1|Новый|3|1|2|1|0|2|%2|-1|1|%3").arg(id).arg(ord).arg(schema));
}

void TestStatusMgr::addAndUpdateSchema()
{
    SchemaInfo schema;
    schema.name = QStringLiteral("ООО Ромашка");
    schema.id_company = 42;
    // Adding ignores this value: the stored row below has 1 for use_general. Only updateSchema()
    // can turn it off.
    schema.use_general = false;
    QVERIFY(StatusMgr::addSchema(&schema));
    // Schemas 0 and 1 exist already, so the next id is 2, and it is written into the record.
    QCOMPARE(schema.id, qint64(2));
    QCOMPARE(m_file.db().rows("SELECT id, id_company, name, use_general, is_active FROM schema WHERE id = 2"),
             QStringList{"2|42|ООО Ромашка|1|1"});

    // The quote and the semicolons must arrive in the column as ordinary text. They do only if the
    // name is passed as a value and not pasted into the statement.
    schema.name = QStringLiteral("ООО Ромашка'); DROP TABLE schema; --");
    schema.use_general = false;
    schema.is_active = false;
    QVERIFY(StatusMgr::updateSchema(schema));
    // Reads every schema, so an update that hit more than row 2 would show.
    QCOMPARE(m_file.db().rows("SELECT id, id_company, name, use_general, is_active FROM schema ORDER BY id"),
             (QStringList{"0|0|Общая схема|1|1", "1|1|Наша организация|1|1",
                          "2|42|ООО Ромашка'); DROP TABLE schema; --|0|0"}));

    m_file.remove();
    LogCapture log;
    QVERIFY(!StatusMgr::addSchema(&schema));
    QVERIFY(!StatusMgr::updateSchema(schema));
    // A failed add leaves the id in the record as it was, so it still names the schema added
    // before.
    QCOMPARE(schema.id, qint64(2));
    // One message for each of the two calls.
    QCOMPARE(log.errorCount("db is null"), 2);
}

void TestStatusMgr::updateStatusKeepsItsPlace()
{
    // Starts from the stored record and changes every field but the id, so the comparison shows
    // which fields an update writes.
    StatusInfo status = StatusMgr::getStatus(3);
    status.name = QStringLiteral("На проверке");
    status.period = 7;
    status.receiver = StatusInfo::Responsible;
    status.remind_day_count = 1;
    status.is_active = false;
    status.abilities = StatusInfo::DeleteLock | StatusInfo::Anonymous;
    status.changer = 1;
    // From here on the fields say where the status stands: order, group, type and schema. The
    // update does not write them, so the stored row keeps 3, -1, 1 and 0.
    status.ord = 99;
    status.group_id = 5;
    status.type = StatusInfo::TypeGroup;
    status.id_schema = 4;
    QVERIFY(StatusMgr::updateStatus(status));
    // The 18 is the two abilities together, 16 for DeleteLock and 2 for Anonymous.
    QCOMPARE(columnsOf(StatusMgr::getStatus(3)), QStringLiteral("3|На проверке|7|1|1|0|18|1|3|-1|1|0"));
    QCOMPARE(StatusMgr::getStatus(2).name, QStringLiteral("Необходима проверка"));
}

// Saving for a schema replaces that schema's rows and no others. A schema of -1 replaces the whole
// table, and each new row keeps the schema it names itself.
void TestStatusMgr::saveStatusRelations_data()
{
    QTest::addColumn<qint64>("schema");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("stored");
    // The list is "in>out:flags@schema" pairs; schema 5 holds 8>9 before.
    QTest::newRow("schema 0 replaced") << qint64(0) << "2>1:6@0 4>3:0@0"
                                       << QStringList{"8|9|1|5", "2|1|6|0", "4|3|0|0"};
    // An empty list is a valid save and not an error: the six transitions of schema 0 go, and 8>9
    // stays.
    QTest::newRow("empty list clears the schema") << qint64(0) << "" << QStringList{"8|9|1|5"};
    // New rows are added at the end, so the result lists the untouched rows of schema 0 first.
    QTest::newRow("other schema untouched") << qint64(5) << "9>8:2@5"
                                            << QStringList{"1|2|0|0", "2|3|0|0", "3|5|0|0", "3|4|0|0", "5|6|0|0",
                                                           "6|3|0|0", "9|8|2|5"};
    QTest::newRow("all schemas, rows keep their own") << qint64(-1) << "1>2:0@3 2>1:8@4"
                                                      << QStringList{"1|2|0|3", "2|1|8|4"};
}

void TestStatusMgr::saveStatusRelations()
{
    QFETCH(qint64, schema);
    QFETCH(QString, list);
    QFETCH(QStringList, stored);
    QVERIFY(m_file.db().exec("INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES (8, 9, 1, 5)"));
    QList<StatusRelationInfo> relations;
    const QRegularExpression form(QStringLiteral("^(\\d+)>(\\d+):(\\d+)@(\\d+)$"));
    // Skipping empty parts matters for the empty text, which would otherwise yield one empty item
    // that fails to match.
    for (const QString& item : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch parts = form.match(item);
        // A mistyped data row fails here instead of quietly saving fewer transitions.
        QVERIFY(parts.hasMatch());
        StatusRelationInfo relation;
        relation.id_in = parts.captured(1).toLongLong();
        relation.id_out = parts.captured(2).toLongLong();
        relation.flags = parts.captured(3).toUInt();
        relation.id_schema = parts.captured(4).toLongLong();
        relations << relation;
    }
    QVERIFY(StatusMgr::saveStatusRelations(relations, schema));
    // Ordering by rowid checks that the rows are written in the order of the list.
    QCOMPARE(m_file.db().rows("SELECT id_in, id_out, flags, id_schema FROM status_relations ORDER BY rowid"), stored);
}

void TestStatusMgr::relationFlagsAndPlainPairs()
{
    StatusRelationInfo twoToThree;
    twoToThree.id_in = 2;
    twoToThree.id_out = 3;
    // 0x6 is 2 and 4 together, so the check also covers a combination of flags.
    twoToThree.flags = 0x6;
    // Finds the existing row by its two ids and the schema and changes its flags; the set of
    // transitions stays as it was.
    QVERIFY(StatusMgr::updateRelationFlags({twoToThree}, 0));
    QCOMPARE(m_file.db().value("SELECT flags FROM status_relations WHERE id_in = 2 AND id_out = 3").toInt(), 6);
    // 3>5 is stored before 3>4, but a QMultiMap lists equal keys newest first, hence 4 before 5.
    QCOMPARE(StatusMgr::getRelationMap().values(3), (QList<qint64>{4, 5}));

    // Plain pairs carry neither flags nor a schema, so the rows written from them get 0 for both.
    QMultiMap<qint64, qint64> pairs;
    pairs.insert(1, 4);
    pairs.insert(4, 1);
    // Everything stored before is dropped, including 2>3 with the flags set above.
    QVERIFY(StatusMgr::replaceAllRelations(pairs));
    QCOMPARE(m_file.db().rows("SELECT id_in, id_out, flags, id_schema FROM status_relations ORDER BY id_in"),
             (QStringList{"1|4|0|0", "4|1|0|0"}));
    QCOMPARE(StatusMgr::getRelationMap(m_file.db().db()), pairs);
}

// Transitions are written as the two ids joined without a separator: 2122 is 21>22, 221 is 2>21
// and 234 is 23>4. What goes depends on the removal: for a status or a group, the transitions that
// touch it in any schema; for a cleared schema, the transitions stored under that schema.
void TestStatusMgr::removals_data()
{
    QTest::addColumn<QString>("removal");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("relations");
    // Schema 5 holds group 20 with members 21 and 22, and group 23 without
    // members; transitions 21>22 and 2>21 touch members, 23>4 the empty group.
    QTest::newRow("status, transitions of every schema") << "status" << qint64(21)
                                                         << QStringList{"1", "2", "3", "4", "5", "6", "20", "22", "23"}
                                                         << QStringList{"12", "23", "35", "34", "56", "63", "234"};
    // Members 21 and 22 go with group 20, and so do 21>22 and 2>21. Group 23 and its transition
    // stay.
    QTest::newRow("group and its members") << "group" << qint64(20)
                                           << QStringList{"1", "2", "3", "4", "5", "6", "23"}
                                           << QStringList{"12", "23", "35", "34", "56", "63", "234"};
    // Without members, only the group's own row and its transition 23>4 go.
    QTest::newRow("group without members") << "group" << qint64(23)
                                           << QStringList{"1", "2", "3", "4", "5", "6", "20", "21", "22"}
                                           << QStringList{"12", "23", "35", "34", "56", "63", "2122", "221"};
    // 2>21 is stored under schema 0 and therefore stays, although status 21 is gone.
    QTest::newRow("schema 5 cleared") << "schema" << qint64(5) << QStringList{"1", "2", "3", "4", "5", "6"}
                                      << QStringList{"12", "23", "35", "34", "56", "63", "221"};
    // The mirror case: 2>21 goes with schema 0, while 23>4 of schema 5 stays although status 4 is
    // gone.
    QTest::newRow("schema 0 cleared") << "schema" << qint64(0) << QStringList{"20", "21", "22", "23"}
                                      << QStringList{"2122", "234"};
}

void TestStatusMgr::removals()
{
    QFETCH(QString, removal);
    QFETCH(qint64, id);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, relations);
    // The transition 2>21 crosses from schema 0 into schema 5, which is what tells the kinds of
    // removal apart.
    QVERIFY(m_file.db().execAll(
        {"INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (20, 'g', -1, 2, 5)",
         "INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (21, 'a', 20, 1, 5)",
         "INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (22, 'b', 20, 1, 5)",
         "INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (23, 'empty', -1, 2, 5)",
         "INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (21, 22, 5)",
         "INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (2, 21, 0)",
         "INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (23, 4, 5)"}));
    // Starts as false, so only a removal that reports success passes.
    bool removed = false;
    if (removal == QLatin1String("status"))
        removed = StatusMgr::removeStatus(id);
    else if (removal == QLatin1String("group"))
        removed = StatusMgr::removeStatusGroup(id);
    else
        removed = StatusMgr::clearSchema(id);
    QVERIFY(removed);
    QCOMPARE(m_file.db().rows("SELECT id FROM statuses ORDER BY id"), statuses);
    QCOMPARE(m_file.db().rows("SELECT id_in || id_out FROM status_relations ORDER BY rowid"), relations);
    // The schema row stays when its statuses go.
    QCOMPARE(m_file.db().value("SELECT count(*) FROM schema").toInt(), 2);
}

// Each row names a write, what breaks it and the message it must log. An empty breakage means that
// the data of the write itself causes the failure.
void TestStatusMgr::failedWritesChangeNothing_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("message");
    const QString refused = refuseDeletes("status_relations");
    // Each write's statements on statuses run before the failing one.
    QTest::newRow("remove status") << "remove status" << refused << "removing a status failed";
    QTest::newRow("remove group") << "remove group" << refused << "removing a status group failed";
    // The trigger refuses only status 2, a member of group 7, so the failure comes while the
    // members are deleted and not with the transitions.
    QTest::newRow("remove group, members refused")
        << "remove group"
        << "CREATE TRIGGER refuse_members BEFORE DELETE ON statuses WHEN old.id = 2 BEGIN SELECT RAISE(ABORT, 'x'); END"
        << "removing a status group failed";
    QTest::newRow("clear schema") << "clear schema" << refused << "clearing a schema failed";
    QTest::newRow("save relations, delete fails") << "save relations" << refused << "saving status relations failed";
    // The second inserted row collides with the first one on the key.
    QTest::newRow("save relations, insert fails") << "save relations duplicate" << QString()
                                                  << "saving status relations failed";
    // Here no statement runs at all, since the store gets no connection.
    QTest::newRow("no database file") << "remove status" << StorageDbFile::missingFile() << "db is null";
}

// Deletions and the transitions' save run in one transaction: a statement
// that fails leaves every table as it was, and the caller hears of it.
void TestStatusMgr::failedWritesChangeNothing()
{
    QFETCH(QString, write);
    QFETCH(QString, breakage);
    QFETCH(QString, message);
    QVERIFY(m_file.db().exec("INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (7, 'g', -1, 2, 0)"));
    // Group 7 now holds statuses 2 and 3, so removing it has members to delete and transitions to
    // clear.
    QVERIFY(m_file.db().exec("UPDATE statuses SET group_id = 7 WHERE id IN (2, 3)"));
    // Puts both tables into one list, tagged 's' and 'r' and sorted, so a single comparison shows
    // whether anything changed in either.
    const QString everything = QStringLiteral(
        "SELECT 's', id, group_id FROM statuses UNION ALL SELECT 'r', id_in, id_out FROM status_relations ORDER BY 1, 2, 3");
    const QStringList before = m_file.db().rows(everything);
    // Broken only after the picture before was taken, because that reading needs the file intact.
    if (!breakage.isEmpty())
        QVERIFY(m_file.spoil(breakage));

    StatusRelationInfo relation;
    relation.id_in = 1;
    relation.id_out = 2;
    LogCapture log;
    // Starts as true, so the write itself has to report the failure.
    bool written = true;
    if (write == QLatin1String("remove status"))
        written = StatusMgr::removeStatus(3);
    else if (write == QLatin1String("remove group"))
        written = StatusMgr::removeStatusGroup(7);
    else if (write == QLatin1String("clear schema"))
        written = StatusMgr::clearSchema(0);
    else if (write == QLatin1String("save relations"))
        written = StatusMgr::saveStatusRelations({relation}, 0);
    else
        written = StatusMgr::saveStatusRelations({relation, relation}, 0);
    QVERIFY(!written);
    // At least one message, because a failed statement may log more than the write's own line.
    QVERIFY2(log.errorCount(message) >= 1, qPrintable(log.errors().join('\n')));
    // With the database file gone there is nothing left to compare.
    if (breakage != StorageDbFile::missingFile())
        QCOMPARE(m_file.db().rows(everything), before);
}

void TestStatusMgr::copyGeneralSchemaRemapsIdsAndTransitions()
{
    // What schema 1 held before goes; the general schema and schema 5 stay
    // as they were.
    QVERIFY(m_file.db().execAll(
        {"INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (8, 'old', 7, -1, 1, 1)",
         "INSERT INTO status_relations (id_in, id_out, id_schema) VALUES (8, 8, 1)",
         "INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (30, 'other', 20, -1, 1, 5)",
         // Stored out of id order, and one of them inactive.
         "UPDATE statuses SET ord = 10 - id WHERE id_schema = 0",
         "UPDATE statuses SET is_active = 0 WHERE id = 5",
         "UPDATE status_relations SET flags = 2 WHERE id_in = 2 AND id_out = 3"}));
    // Clears schema 1, copies the six statuses under new ids and then rewrites the transitions to
    // those ids.
    QVERIFY(StatusMgr::copyGeneralSchema(1));

    // The ords were reversed above, so status 1 has 9 and status 6 has 4. Copying in ord order
    // would put status 6 first, and this list would show it.
    QStringList copies;
    for (const StatusInfo& status : StatusMgr::getSchemaStatusesOnly(1))
        copies << QStringLiteral("%1 %2 ord %3 active %4").arg(status.id).arg(status.name).arg(status.ord).arg(status.is_active);
    // Ascending new ids in the order of the old ones, above every id and ord
    // there was; every copy starts active.
    QCOMPARE(copies, (QStringList{"31   ord 21 active 1", "32 Необходима проверка ord 22 active 1",
                                  "33 Взят на проверку ord 23 active 1", "34 Проверка закончена ord 24 active 1",
                                  "35 Переданы замечания ord 25 active 1",
                                  "36 Замечания исправлены. Необходима проверка ord 26 active 1"}));
    // Status 8 is gone from schema 1, while status 30 of schema 5 stays. The highest id there was
    // is 30, so the copies start at 31.
    QCOMPARE(m_file.db().rows("SELECT id FROM statuses WHERE id_schema <> 0 ORDER BY id"),
             (QStringList{"30", "31", "32", "33", "34", "35", "36"}));
    QCOMPARE(StatusMgr::getStatus(31).abilities, quint8(StatusInfo::StartStatus));
    // Both ends of each transition are translated: 2>3 with flags 2 becomes 32>33 with flags 2.
    // The order of the source rows is kept, so 33>35 comes before 33>34.
    QCOMPARE(m_file.db().rows("SELECT id_in, id_out, flags FROM status_relations WHERE id_schema = 1 ORDER BY rowid"),
             (QStringList{"31|32|0", "32|33|2", "33|35|0", "33|34|0", "35|36|0", "36|33|0"}));
    QCOMPARE(m_file.db().value("SELECT count(*) FROM statuses WHERE id_schema = 0").toInt(), 6);
    QCOMPARE(relationPairs(StatusMgr::getStatusRelations(0)), (QList<qint64>{12, 23, 35, 34, 56, 63}));

    LogCapture log;
    // Schema 0 is the source and cannot be its own target: a copy clears its target first, which
    // here would delete the rows to be copied.
    QVERIFY(!StatusMgr::copyGeneralSchema(0));
    QCOMPARE(m_file.db().value("SELECT count(*) FROM statuses WHERE id_schema = 0").toInt(), 6);
}

void TestStatusMgr::copyStatusesFollowCopiedGroups()
{
    // The keys are the old ids. They stay the keys after the copy, while the records under them
    // receive the new ids.
    QMap<qint64, StatusInfo> statuses;
    // Group 20 comes after its member 15 in id order; member 16 names a
    // group that is not copied.
    statuses.insert(20, newStatus("group", 4, -1, StatusInfo::TypeGroup));
    statuses.insert(15, newStatus("member", 4, 20));
    statuses.insert(16, newStatus("stray", 4, 77));
    statuses[15].abilities = StatusInfo::DeleteLock;
    statuses[15].is_active = false;
    // New ids follow the old ones in ascending order after the six defaults: 15 becomes 7, 16
    // becomes 8 and 20 becomes 9.
    QVERIFY(StatusMgr::copyStatusesToSchema(&statuses, 4));
    QCOMPARE(statuses.value(15).id, qint64(7));
    QCOMPARE(statuses.value(16).id, qint64(8));
    QCOMPARE(statuses.value(20).id, qint64(9));
    QCOMPARE(statuses.value(20).ord, 9);
    // The member points to 9, the new id of its group, although the group is numbered after it;
    // the new ids must be known before the group references are written. The unknown group 77 is
    // kept as it is. Abilities are copied, here 16, unlike in addStatus(), but every copy starts
    // active.
    QCOMPARE(m_file.db().rows("SELECT id, name, group_id, abilities, is_active FROM statuses WHERE id_schema = 4"),
             (QStringList{"7|member|9|16|1", "8|stray|77|0|1", "9|group|-1|0|1"}));
}

void TestStatusMgr::failedCopyLeavesTargetAsItWas()
{
    // The trigger refuses the copy of status 5. By then the old status 30 has been deleted and
    // statuses 1 to 4 have been inserted, so there is real work to undo.
    QVERIFY(m_file.db().execAll(
        {"INSERT INTO statuses (id, name, ord, group_id, type, id_schema) VALUES (30, 'old', 7, -1, 1, 1)",
         "CREATE TRIGGER refuse_copy BEFORE INSERT ON statuses WHEN new.name = 'Переданы замечания' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END"}));
    const QStringList before = m_file.db().rows("SELECT * FROM statuses ORDER BY id");
    LogCapture log;
    QVERIFY(!StatusMgr::copyGeneralSchema(1));
    // Status 30 is back and no partial copies remain, so the clearing and the copying share one
    // transaction.
    QCOMPARE(m_file.db().rows("SELECT * FROM statuses ORDER BY id"), before);
    QCOMPARE(m_file.db().value("SELECT count(*) FROM status_relations WHERE id_schema = 1").toInt(), 0);
    QCOMPARE(log.errorCount("copy schema error"), 1);

    // Status 2 can be inserted before status 5 is refused, so the direct call has to undo an
    // insert as well.
    QMap<qint64, StatusInfo> statuses{{2, StatusMgr::getStatus(2)}, {5, StatusMgr::getStatus(5)}};
    statuses[2].id_schema = 1;
    statuses[5].id_schema = 1;
    QVERIFY(!StatusMgr::copyStatusesToSchema(&statuses, 1));
    QCOMPARE(m_file.db().rows("SELECT * FROM statuses ORDER BY id"), before);
}

// Needs only a QCoreApplication, since nothing here shows a window; the test can run without a
// display.
QTEST_GUILESS_MAIN(TestStatusMgr)
#include "tst_statusmgr.moc"
