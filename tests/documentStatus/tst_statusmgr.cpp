// The status store's readers on a storage database made by our schema, and
// its row records.
#include "documentStatus/statusinfo.h"
#include "documentStatus/statusmgr.h"

#include "logcapture.h"
#include "storagedbfile.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QSqlRecord recordOf(const QVariantMap& values)
{
    QSqlRecord record;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QSqlField field(it.key(), it.value().type());
        field.setValue(it.value());
        record.append(field);
    }
    return record;
}

QList<qint64> relationPairs(const QList<StatusRelationInfo>& relations)
{
    QList<qint64> pairs;
    for (const StatusRelationInfo& relation : relations)
        pairs << relation.id_in * 10 + relation.id_out;
    return pairs;
}

} // namespace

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

private:
    StorageDbFile m_file;
};

void TestStatusMgr::initTestCase()
{
    QVERIFY(m_file.build());
}

void TestStatusMgr::init()
{
    QVERIFY(m_file.renew());
}

void TestStatusMgr::cleanup()
{
    m_file.remove();
}

void TestStatusMgr::statusRecordColumns_data()
{
    QTest::addColumn<QVariant>("isActive");
    QTest::addColumn<bool>("active");
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("2") << QVariant(2) << false;
    QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false;
    QTest::newRow("NULL") << QVariant(QVariant::Int) << false;
}

void TestStatusMgr::statusRecordColumns()
{
    QFETCH(QVariant, isActive);
    QFETCH(bool, active);
    StatusInfo status;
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
    QCOMPARE(status.abilities, quint8(0x08));
    QCOMPARE(status.changer, qint8(-1));
}

void TestStatusMgr::schemaRecordFlags()
{
    SchemaInfo schema;
    QCOMPARE(schema.is_active, true);
    QCOMPARE(schema.use_general, true);
    schema.fromSqlRecord(recordOf({{"id", 3}, {"id_company", 7}, {"name", "S"}, {"is_active", 1}, {"use_general", 0}}));
    QCOMPARE(schema.id, qint64(3));
    QCOMPARE(schema.id_company, qint64(7));
    QCOMPARE(schema.is_active, true);
    QCOMPARE(schema.use_general, false);
}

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
    if (!fileThere)
        m_file.remove();
    LogCapture log;
    const StatusInfo status = StatusMgr::getStatus(id);
    QCOMPARE(status.id, qint64(0));
    QVERIFY(status.name.isEmpty());
    QVERIFY(status.is_active);
    QCOMPARE(log.errorCount(QStringLiteral("db is null")), errors);
}

void TestStatusMgr::readersOfNewDatabase()
{
    QVERIFY(m_file.db().exec("INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (20, 'Группа', -1, 2, 0)"));

    const StatusInfo checking = StatusMgr::getStatus(3);
    QCOMPARE(checking.name, QStringLiteral("Взят на проверку"));
    QCOMPARE(checking.receiver, qint8(StatusInfo::Checker));
    // A group is a row like any other for the single read.
    QCOMPARE(StatusMgr::getStatus(20, m_file.db().db()).type, quint8(StatusInfo::TypeGroup));

    bool ok = false;
    const QMap<qint64, StatusInfo> statuses = StatusMgr::getStatusMap(m_file.db().db(), &ok);
    QVERIFY(ok);
    QCOMPARE(statuses.keys(), (QList<qint64>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(statuses.value(1).abilities, quint8(StatusInfo::StartStatus));
    QCOMPARE(statuses.value(5).receiver, qint8(StatusInfo::Responsible));

    const QMap<qint64, QString> groups = StatusMgr::getGroupNames(m_file.db().db(), &ok);
    QVERIFY(ok);
    QCOMPARE(groups, (QMap<qint64, QString>{{20, QStringLiteral("Группа")}}));

    const QMap<qint64, SchemaInfo> schemas = StatusMgr::getSchemas(m_file.db().db(), &ok);
    QVERIFY(ok);
    QCOMPARE(schemas.keys(), (QList<qint64>{0, 1}));
    QCOMPARE(schemas.value(0).name, QStringLiteral("Общая схема"));
    QCOMPARE(schemas.value(1).name, QStringLiteral("Наша организация"));
    QVERIFY(schemas.value(1).use_general);
}

void TestStatusMgr::relationsOfOneSchemaOrAll()
{
    QVERIFY(m_file.db().exec("INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES (8, 9, 6, 5)"));
    bool ok = false;
    const QList<StatusRelationInfo> all = StatusMgr::getStatusRelations(m_file.db().db(), -1, &ok);
    QVERIFY(ok);
    QCOMPARE(relationPairs(all), (QList<qint64>{12, 23, 35, 34, 56, 63, 89}));
    QCOMPARE(all.last().flags, quint32(6));
    QCOMPARE(all.last().id_schema, qint64(5));
    QCOMPARE(relationPairs(StatusMgr::getStatusRelations(m_file.db().db(), 0)), (QList<qint64>{12, 23, 35, 34, 56, 63}));
    QCOMPARE(relationPairs(StatusMgr::getStatusRelations(m_file.db().db(), 5)), QList<qint64>{89});
    QVERIFY(StatusMgr::getStatusRelations(m_file.db().db(), 6).isEmpty());
}

void TestStatusMgr::holidays()
{
    QVERIFY(m_file.db().exec("UPDATE holidays SET excluded_workdays = '20240101', excluded_holidays = '20240106'"));
    QString workdays = QStringLiteral("old workdays");
    QString days = QStringLiteral("old holidays");
    QVERIFY(StatusMgr::getHolidays(m_file.db().db(), &workdays, &days));
    QCOMPARE(workdays, QStringLiteral("20240101"));
    QCOMPARE(days, QStringLiteral("20240106"));

    // No row: the texts stay as they were.
    QVERIFY(m_file.db().exec("DELETE FROM holidays"));
    workdays = QStringLiteral("kept");
    QVERIFY(StatusMgr::getHolidays(m_file.db().db(), &workdays, &days));
    QCOMPARE(workdays, QStringLiteral("kept"));

    QVERIFY(m_file.db().exec("DROP TABLE holidays"));
    LogCapture log;
    QVERIFY(!StatusMgr::getHolidays(m_file.db().db(), &workdays, &days));
    QCOMPARE(workdays, QStringLiteral("kept"));
}

void TestStatusMgr::failedReadsSaySo_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("message");
    for (const char* reader : {"statuses", "groups", "schemas", "relations"}) {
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
    QVERIFY(m_file.db().execAll({"DROP TABLE statuses", "DROP TABLE schema", "DROP TABLE status_relations"}));
    QSqlDatabase* db = connected ? m_file.db().db() : nullptr;

    const QMap<QString, std::function<int(bool*)>> readers{
        {"statuses", [db](bool* ok) { return StatusMgr::getStatusMap(db, ok).size(); }},
        {"groups", [db](bool* ok) { return StatusMgr::getGroupNames(db, ok).size(); }},
        {"schemas", [db](bool* ok) { return StatusMgr::getSchemas(db, ok).size(); }},
        {"relations", [db](bool* ok) { return StatusMgr::getStatusRelations(db, -1, ok).size(); }},
    };
    LogCapture log;
    bool ok = true;
    QCOMPARE(readers.value(reader)(&ok), 0);
    QVERIFY(!ok);
    QVERIFY2(log.errorCount(message) >= 1, qPrintable(log.errors().join('\n')));
}

QTEST_GUILESS_MAIN(TestStatusMgr)
#include "tst_statusmgr.moc"
