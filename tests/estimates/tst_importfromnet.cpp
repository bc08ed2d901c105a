// The import of the network edition's export: a fixture export (an SQLite
// file and its estimate files) written here from the export's description,
// imported into a storage database made by our schema.
#include "estimates/import/importfromnet.h"

#include "cachedstorage.h"
#include "fileclient.h"
#include "logcapture.h"
#include "netexporttables.h"
#include "serverports.h"
#include "serverprocess.h"
#include "storagedocrows.h"
#include "sessionlogin.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Passed to every import here; importsTheTree expects it back as owner, responsible, version
// author and history user of each imported document.
const int kAuthor = 5;

// An export: its database "smetdb_from_net" with every table the import
// reads, and its folders of files.
class ExportFixture
{
public:
    // Builds an empty export: the folders first, then the database file, then the tables from
    // netExportTables(). Tests add rows and files afterwards, before they run the import.
    ExportFixture()
    {
        QVERIFY(m_dir.isValid());
        // Estimates go directly into smets, plans into smets/plan, attached documents into
        // smets/docs and object estimates into ob_smets. A test that needs a deeper folder makes
        // it itself before calling file().
        for (const char* folder : {"smets/plan", "smets/docs", "ncs_smt", "ob_smets", "sv_smets"})
            QVERIFY(QDir(m_dir.path()).mkpath(QLatin1String(folder)));
        m_db = std::make_unique<StorageSchemaTestDb>(databasePath());
        QVERIFY(m_db->execAll(netExportTables()));
    }

    // The file name is part of the contract: the import refuses a database called anything else,
    // as pathWithoutTheExportIsRefused checks.
    QString databasePath() const { return m_dir.filePath(QStringLiteral("smetdb_from_net")); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Adds one edge of the export's tree. Parent -1 is the top level, and sort orders the
    // siblings. The tests use type 1 for a building, 2 for a contract, 3 for an estimate, 6 for a
    // group, 11 for a plan and 15 for an object estimate. The parentType given is the parent's
    // type, or 6 at the top level. Only groups carry their name here; the others are named from
    // their own tables.
    void node(qint64 smetId, qint64 parentId, int type, int sort, int parentType, const QString& groupName = {})
    {
        QVERIFY(m_db->insertRow(QStringLiteral("smets_struct"),
                                {{"smet_id", smetId}, {"parent_id", parentId}, {"type", type}, {"sort", sort},
                                 {"parent_type", parentType}, {"group_name", groupName}}));
    }
    void row(const QString& table, const QVariantMap& values) { QVERIFY(m_db->insertRow(table, values)); }
    void exec(const QString& sql) { QVERIFY(m_db->exec(sql)); }
    // A source file whose bytes name it, so two files never match.
    void file(const QString& name)
    {
        QVERIFY(writeFile(filePath(name), "source " + name.toUtf8() + QByteArray(3000, '\x5a')));
    }

private:
    // Declared before m_db because members are destroyed in reverse order: the database object
    // goes first, and only then is the folder holding its file removed.
    QTemporaryDir m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_db;
};

} // namespace

// All tests share one storage database and one "storage" folder, so init() must bring both back to
// the same state before each of them. The ids written out in the expectations depend on it.
class TestImportFromNet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void importsTheTree();
    void emptyExportGivesTheRoot();
    void pathWithoutTheExportIsRefused_data();
    void pathWithoutTheExportIsRefused();
    void unreadableLargestIdWritesNothing_data();
    void unreadableLargestIdWritesNothing();
    void existingVersionFileIsKept();
    void importedDocumentDownloadsAsExported();
    void fileNamesStayInTheirFolder_data();
    void fileNamesStayInTheirFolder();
    void deepChainImportsWhole();
    void linksOutOfTheExportAreNotFollowed_data();
    void linksOutOfTheExportAreNotFollowed();

private:
    // Gives the imported documents as rows of fields joined by "|", leaving out the seeded
    // document 40. Ids are handed out as the import walks the tree, so ordering by id also shows
    // the order of that walk.
    QStringList documents() const
    {
        return m_storage.db().rows(QStringLiteral(
            "SELECT id, parent_id, type, name, parent_perm, sum, code, extension, desc FROM documents "
            "WHERE id > 40 ORDER BY id"));
    }
    // The path is relative, so the answer depends on the current directory; a test that changes it
    // must change it back before calling this. Sorting by name matches id order while the ids have
    // equally many digits.
    QStringList storageFiles() const
    {
        return QDir(QStringLiteral("storage")).entryList(QDir::Files, QDir::Name);
    }
    // Runs one import with a fresh importer and drains the SQL queue before returning, because the
    // callers query the tables straight away.
    void runImport(const QString& path)
    {
        ImportFromNet importer;
        importer.run(kAuthor, path);
        drainSqlQueue();
    }

    CachedStorage m_storage;
};

void TestImportFromNet::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestImportFromNet::init()
{
    // The largest id stored is 40: the import starts at 42.
    QVERIFY(m_storage.reset({"INSERT INTO documents (id, parent_id, type, name, owner, parent_perm) "
                             "VALUES (40, -1, 0, 'Existing', 0, 1)"}));
    // A version file left by the previous test would matter: ids restart at 42 each time, and the
    // import does not overwrite an existing file but drops the document instead.
    QVERIFY(QDir(QStringLiteral("storage")).removeRecursively());
    QVERIFY(QDir().mkpath(QStringLiteral("storage")));
}

void TestImportFromNet::cleanupTestCase()
{
    m_storage.stop();
}

// Covers the whole mapping in one import: walk order, naming, sums, version files, history,
// permissions and building data. The expected ids are consecutive from 42, so any node that
// wrongly takes an id, or fails to take one, shifts all those after it.
void TestImportFromNet::importsTheTree()
{
    ExportFixture source;
    // -1
    //  +- 100 group "Корпус 1/2 "
    //  |   +- 5 building (its children: contracts 7, 8, 9 and estimate 12)
    //  |   +- 1 Смета 1 (with a structure row and a document below it)
    //  |   +- 4 estimate without its file
    //  |   +- 2 Смета 1, 3 Смета 1
    //  |   +- attached document 900
    //  +- 30 plan, 60 unknown type, 200 group with itself as a child, 40 object estimate
    source.node(100, -1, 6, 1, 6, QStringLiteral("Корпус 1/2 "));
    source.node(30, -1, 11, 2, 6);
    source.node(60, -1, 99, 3, 6);
    source.node(200, -1, 6, 4, 6, QStringLiteral("Петля"));
    // Makes group 200 its own child. The walk meets it a second time, logs one "cycle" error and
    // goes on, so the group is stored once, as 56, and its next sibling still arrives as 57.
    source.node(200, 200, 6, 1, 6, QStringLiteral("Петля"));
    source.node(40, -1, 15, 5, 6);
    source.node(5, 100, 1, 1, 6);
    source.node(1, 100, 3, 2, 6);
    source.node(4, 100, 3, 3, 6);
    source.node(2, 100, 3, 4, 6);
    source.node(3, 100, 3, 5, 6);
    // Sort 1 would put this estimate ahead of the contracts (5 to 7), yet it is expected as 48,
    // after contracts 45 to 47: a building's contracts come in before its other children.
    source.node(12, 5, 3, 1, 1);
    // The contracts are inserted as 9, 7, 8 so that insertion order cannot pass for sort order. By
    // sort they come as 7, 8, 9 and take ids 45, 46, 47.
    source.node(9, 5, 2, 7, 1);
    source.node(7, 5, 2, 5, 1);
    source.node(8, 5, 2, 6, 1);
    // A group below an estimate: the import does not go below estimates, so this node yields no
    // document and uses up no id.
    source.node(50, 1, 6, 1, 3, QStringLiteral("Ниже сметы"));
    // The three partner ids are resolved to bare names in buildings_data: 20 becomes investor
    // "Строитель", 21 customer "Монтаж" and 22 our_org "Мы", without the legal form.
    source.row("object", {{"id", 5}, {"name", "Дом"}, {"region", "Север"}, {"adres", "ул. Лесная, 1"},
                          {"i_act", 1}, {"year_st", 2020}, {"year_vv", 2023}, {"id_inv", 20}, {"id_zak", 21},
                          {"id_org", 22}});
    source.row("partner", {{"id", 20}, {"name", "Строитель"}, {"form", "ООО"}, {"id_grp", 3}});
    // The empty form leaves its separator behind, so contract 9 is named "Дог. Подр. №16  Монтаж"
    // with two spaces. The partner's id_grp picks the prefix: 3 gives "Дог. Зак.", 2 gives "Дог.
    // Подр.".
    source.row("partner", {{"id", 21}, {"name", "Монтаж"}, {"form", ""}, {"id_grp", 2}});
    source.row("partner", {{"id", 22}, {"name", "Мы"}, {"form", "АО"}, {"id_grp", 1}});
    source.row("dogovor", {{"id", 7}, {"id_obj", 5}, {"no", "15"}, {"id_part", 20}});
    source.row("dogovor", {{"id", 9}, {"id_obj", 5}, {"no", "16"}, {"id_part", 21}});
    // Contract 10 has no node in the tree and so gives no document. It repeats partner 20, who
    // must still appear once among the contractors. Contract 8 is the reverse case, a node without
    // a row here, and is named "Собственные работы".
    source.row("dogovor", {{"id", 10}, {"id_obj", 5}, {"no", "17"}, {"id_part", 20}});
    // name2 becomes the document's name, name1 its description, pzt its sum and nom its code.
    // Estimates 1, 2 and 3 share a parent and a name, so the later two become "Смета 1(1)" and
    // "Смета 1(2)"; estimate 12 lies under the building and keeps the plain name.
    for (int id : {1, 2, 3, 4, 12}) {
        source.row("smets_loc", {{"id", id}, {"name1", QStringLiteral("Описание %1").arg(id)}, {"name2", "Смета 1"},
                                 {"pzt", 1234.5}, {"filename", QStringLiteral("loc%1").arg(id)}, {"nom", id * 10}});
        if (id != 4)
            source.file(QStringLiteral("smets/loc%1.cxa").arg(id));
    }
    source.row("calplans", {{"plan_id", 30}, {"number", "12"}, {"filename", "p"}});
    source.file(QStringLiteral("smets/plan/p.cxa"));
    // The sum 99.999 checks rounding to two decimals: it is stored as 100.00.
    source.row("smets_ob", {{"id", 40}, {"name", "Объектная"}, {"sum", 99.999}, {"file", "ob"}, {"nom", "3"}});
    source.file(QStringLiteral("ob_smets/ob.cxa"));
    source.row("docum", {{"id", 900}, {"id_smt", 100}, {"name", "Скан"}, {"doc", "scan.pdf"}});
    // This document hangs on an estimate, not on a group, and is not expected among the results
    // although its file exists.
    source.row("docum", {{"id", 901}, {"id_smt", 1}, {"name", "Под сметой"}, {"doc", "under.pdf"}});
    source.file(QStringLiteral("smets/docs/scan.pdf"));
    source.file(QStringLiteral("smets/docs/under.pdf"));

    // The import stamps its own time, so the test brackets it between two readings of the clock.
    // The format has a fixed width of 14 digits, which lets plain string comparison order the
    // times.
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    LogCapture log;
    runImport(source.databasePath());
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));

    const QString rootName = m_storage.db().value(QStringLiteral("SELECT name FROM documents WHERE id=42")).toString();
    QVERIFY2(rootName.startsWith(QStringLiteral("загрузка_")), qPrintable(rootName));
    // "загрузка_" is 9 characters long, so what is left is the time stamp alone.
    const QString stamp = rootName.mid(9);
    QVERIFY2(stamp.size() == 14 && stamp >= before && stamp <= after, qPrintable(stamp));

    // id|parent|kind|name|parent_perm|sum|code|extension|desc; 50 (file
    // missing) and 55 (unknown type) used their ids and were not stored.
    const QStringList expected = {
        QStringLiteral("42|-1|0|%1|0||||").arg(rootName),
        "43|42|0|Корпус 1 2|1||||",
        "44|43|30|Дом|1||||",
        "45|44|31|Дог. Зак. №15 ООО Строитель|1||||",
        "46|44|31|Собственные работы|1||||",
        "47|44|31|Дог. Подр. №16  Монтаж|1||||",
        "48|44|2|Смета 1|1|1234.50|120||Описание 12",
        "49|43|2|Смета 1|1|1234.50|10||Описание 1",
        "51|43|2|Смета 1(1)|1|1234.50|20||Описание 2",
        "52|43|2|Смета 1(2)|1|1234.50|30||Описание 3",
        "53|43|1|Скан|1|||pdf|Скан",
        "54|42|5|План №12|1||12||План №12",
        "56|42|0|Петля|1||||",
        "57|42|6|Объектная|1|100.00|3||Объектная",
    };
    // The group's name arrives as "Корпус 1 2": the slash turns into a space and the trailing
    // space is cut. The building's subtree (44 to 48) comes before the group's next child, and the
    // attached document 53 follows the group's child nodes.
    QCOMPARE(documents(), expected);
    // Only the root gets permission rows of its own, for users -1 and 0. The documents below have
    // none and carry parent_perm 1, where the root has 0.
    QCOMPARE(m_storage.db().rows(QStringLiteral("SELECT doc_id, user_id, perm_mask FROM doc_permissions "
                                                "WHERE doc_id > 40 ORDER BY user_id")),
             (QStringList{"42|-1|7", "42|0|7"}));
    // Every document must bear the very stamp found in the root's name, so the time is taken once
    // per import and not once per document.
    QCOMPARE(m_storage.db().value(QStringLiteral("SELECT count(*) FROM documents WHERE id > 40 AND "
                                                 "(owner <> 5 OR responsible_id <> 5 OR date <> '%1' OR "
                                                 "date_changed <> '%1')")
                                      .arg(stamp))
                 .toInt(),
             0);
    // SQLite's built-in lower() folds only ASCII letters by default, so a Cyrillic name shows
    // whether the lower-case form was made properly.
    QCOMPARE(m_storage.db().value(QStringLiteral("SELECT name_lower FROM documents WHERE id=49")).toString(),
             QStringLiteral("смета 1"));

    const QStringList files = {"48_1.ver", "49_1.ver", "51_1.ver", "52_1.ver", "53_1.ver", "54_1.ver", "57_1.ver"};
    QCOMPARE(storageFiles(), files);
    // Listed in the same order as files, so that index i pairs a version file with its origin;
    // 48_1.ver, for one, comes from loc12.cxa. The fixture's files all differ, so a mix-up cannot
    // pass.
    const QStringList sources = {"smets/loc12.cxa", "smets/loc1.cxa",      "smets/loc2.cxa",  "smets/loc3.cxa",
                                 "smets/docs/scan.pdf", "smets/plan/p.cxa", "ob_smets/ob.cxa"};
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(readFile(QStringLiteral("storage/") + files.at(i)), readFile(source.filePath(sources.at(i))));
    // The date is compared inside the query and comes out as 1 when it equals the stamp. Documents
    // without a file, such as groups, the building and contracts, must have no version row.
    QCOMPARE(m_storage.db().rows(QStringLiteral("SELECT doc_id, version, author, date = '%1', comment, type, "
                                                "extension, sum FROM doc_versions WHERE doc_id > 40 ORDER BY doc_id")
                                     .arg(stamp)),
             (QStringList{"48|1|5|1||2||1234.50", "49|1|5|1||2||1234.50", "51|1|5|1||2||1234.50",
                          "52|1|5|1||2||1234.50", "53|1|5|1||1|pdf|", "54|1|5|1||5||", "57|1|5|1||6||100.00"}));
    QCOMPARE(m_storage.db().rows(QStringLiteral("SELECT doc_id, user_id, date = '%1', type, params FROM doc_history "
                                                "WHERE doc_id > 40 ORDER BY doc_id")
                                     .arg(stamp)),
             (QStringList{"48|5|1|1|1", "49|5|1|1|1", "51|5|1|1|1", "52|5|1|1|1", "53|5|1|1|1", "54|5|1|1|1",
                          "57|5|1|1|1"}));

    const QStringList building = m_storage.db().rows(QStringLiteral(
        "SELECT doc_id, region, adress, is_active, year_start, year_finish, investor, customer, our_org, "
        "technadzor, build_state, contractors FROM buildings_data WHERE doc_id > 40"));
    QCOMPARE(building.size(), 1);
    // Only the part before the contractors is compared as text. Their order is not fixed by this
    // test, so the last field is split and sorted below.
    QVERIFY2(building.first().startsWith(QStringLiteral("44|Север|ул. Лесная, 1|1|2020|2023|Строитель|Монтаж|Мы||0|")),
             qPrintable(building.first()));
    QStringList contractors = building.first().section(QLatin1Char('|'), -1).split(QLatin1Char(','));
    contractors.sort();
    QCOMPARE(contractors, (QStringList{"Монтаж", "Строитель"}));

    QCOMPARE(m_storage.db().rows(QStringLiteral("SELECT doc_id FROM plans_data WHERE doc_id > 40")),
             QStringList{QStringLiteral("54")});
    // The service reads the new tree like any stored one.
    QVERIFY(m_storage.fillCaches());
    // The list leaves out 50 and 55, the ids used up by nodes that were not stored.
    for (qint64 id : {42, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54, 56, 57})
        QVERIFY2(CachedStorage::holds(id), qPrintable(QString::number(id)));
    QCOMPARE(CachedStorage::record(52).name, QStringLiteral("Смета 1(2)"));
    QCOMPARE(CachedStorage::record(52).parent_id, qint64(43));

    QCOMPARE(log.errorCount(QStringLiteral("cycle")), 1);
    QCOMPARE(log.errorCount(QStringLiteral("cannot open")), 2); // the missing estimate, the unknown type
}

// netExportTables() is not run on this database, so there are no nodes to read. The import must
// still succeed with the root folder alone, its two permission rows and no version file.
void TestImportFromNet::emptyExportGivesTheRoot()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("smetdb_from_net"));
    QVERIFY(StorageSchemaTestDb(path).isOpen());
    runImport(path);
    const QStringList rows = documents();
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows.first().startsWith(QStringLiteral("42|-1|0|загрузка_")), qPrintable(rows.first()));
    QCOMPARE(m_storage.db().value(QStringLiteral("SELECT count(*) FROM doc_permissions WHERE doc_id=42")),
             QVariant(qlonglong(2)));
    QVERIFY(storageFiles().isEmpty());
}

void TestImportFromNet::pathWithoutTheExportIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    // Each row breaks one condition and keeps the other: a real database under a wrong name, then
    // the right name with no file behind it.
    QTest::newRow("another file name") << "export.db" << true;
    QTest::newRow("no file") << "smetdb_from_net" << false;
}

void TestImportFromNet::pathWithoutTheExportIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, create);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (create)
        QVERIFY(StorageSchemaTestDb(path).isOpen());
    LogCapture log;
    runImport(path);
    QCOMPARE(log.errorCount(QStringLiteral("file is not exists: ")), 1);
    // Not even the root folder 42 may be written when the path is refused.
    QVERIFY(documents().isEmpty());
}

void TestImportFromNet::unreadableLargestIdWritesNothing_data()
{
    QTest::addColumn<QByteArray>("storageDb"); // empty: no file
    QTest::newRow("no storage database") << QByteArray();
    QTest::newRow("not a database") << QByteArray("this is not an SQLite file, not at all");
}

// Counting from nothing would hand out the ids of existing documents, and
// their version files would be met: nothing is imported instead.
void TestImportFromNet::unreadableLargestIdWritesNothing()
{
    QFETCH(QByteArray, storageDb);
    // The export itself is complete and importable, so an empty result can only come from the
    // storage database that cannot be read.
    ExportFixture source;
    source.node(1, -1, 3, 1, 6);
    source.row("smets_loc", {{"id", 1}, {"name2", "Смета"}, {"filename", "a"}});
    source.file(QStringLiteral("smets/a.cxa"));
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkpath(QStringLiteral("bases")));
    QVERIFY(QDir(elsewhere.path()).mkpath(QStringLiteral("storage")));
    if (!storageDb.isEmpty())
        QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("bases/storage_db")), storageDb));
    const QString home = QDir::currentPath();
    // The import finds the storage database and folder relative to the current directory. Moving
    // to a folder with a missing or broken bases/storage_db makes the largest id unreadable
    // without touching the shared storage.
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    LogCapture log;
    {
        ImportFromNet importer;
        importer.run(kAuthor, source.databasePath());
    }
    // Must come before the checks below: storageFiles() uses a relative path, and the tests that
    // follow expect the original directory.
    QVERIFY(QDir::setCurrent(home));
    drainSqlQueue();
    QCOMPARE(log.errorCount(QStringLiteral("the largest document id cannot be read")), 1);
    // Both places are checked, the temporary storage folder here and the shared one below, so a
    // file written to either is noticed.
    QVERIFY(QDir(elsewhere.filePath(QStringLiteral("storage"))).isEmpty());
    QVERIFY(documents().isEmpty());
    QVERIFY(storageFiles().isEmpty());
}

void TestImportFromNet::existingVersionFileIsKept()
{
    ExportFixture source;
    source.node(1, -1, 3, 1, 6);
    source.node(2, -1, 3, 2, 6);
    source.row("smets_loc", {{"id", 1}, {"name2", "Первая"}, {"filename", "a"}});
    source.row("smets_loc", {{"id", 2}, {"name2", "Вторая"}, {"filename", "b"}});
    source.file(QStringLiteral("smets/a.cxa"));
    source.file(QStringLiteral("smets/b.cxa"));
    // The root takes 42, so the first estimate is given 43 and its version file would be this one.
    QVERIFY(writeFile(QStringLiteral("storage/43_1.ver"), "kept"));
    LogCapture log;
    runImport(source.databasePath());
    QCOMPARE(readFile(QStringLiteral("storage/43_1.ver")), QByteArray("kept"));
    QCOMPARE(readFile(QStringLiteral("storage/44_1.ver")), readFile(source.filePath(QStringLiteral("smets/b.cxa"))));
    // The first estimate leaves no document row either, since its version could not be stored. Its
    // id stays used, and the second estimate is imported as 44 as usual.
    QCOMPARE(m_storage.db().rows(QStringLiteral("SELECT id, name FROM documents WHERE id > 42")),
             QStringList{QStringLiteral("44|Вторая")});
    QCOMPARE(log.errorCount(QStringLiteral("43_1.ver")), 1);
}

// The real server sends an imported document as the export holds it.
void TestImportFromNet::importedDocumentDownloadsAsExported()
{
    ExportFixture source;
    source.node(1, -1, 3, 1, 6);
    source.row("smets_loc", {{"id", 1}, {"name2", "Смета"}, {"filename", "a"}});
    source.file(QStringLiteral("smets/a.cxa"));
    runImport(source.databasePath());
    const qint64 imported = m_storage.db().value(QStringLiteral("SELECT id FROM documents WHERE name='Смета'")).toLongLong();
    // A query that finds nothing converts to 0, so this also catches an estimate that was not
    // imported at all.
    QVERIFY(imported > 40);
    // The users must be in the database before the log-in below, which gives the session that the
    // download frame carries.
    QVERIFY(SessionUsers::write(m_storage.db()));

    const ServerPorts ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    ServerProcess server;
    QVERIFY2(server.start(ports.cmd), server.errors());
    const QString session = SessionUsers::logIn(ports.cmd, QStringLiteral("Ivanov"));
    QVERIFY(!session.isEmpty());
    FileClient client;
    QVERIFY(client.connectTo(ports.data));
    QVERIFY(client.sendRaw(FileClient::downloadFrame(imported, 1, session)));
    const FileClient::Answer header = client.nextAnswer();
    QCOMPARE(header.code, qint16(FileClient::Header));
    const QByteArray exported = readFile(source.filePath(QStringLiteral("smets/a.cxa")));
    // The header announces the size before the bytes come; both are compared with the export's
    // file, so neither the import nor the transfer may alter the content.
    QCOMPARE(header.fileSize(), qint64(exported.size()));
    QCOMPARE(client.fetch(exported.size()), exported);
    QCOMPARE(server.stop(), 0);
}

void TestImportFromNet::fileNamesStayInTheirFolder_data()
{
    QTest::addColumn<QString>("doc");
    QTest::newRow("parent folder") << "../outside.pdf";
    QTest::newRow("sub-folder") << "sub/inner.pdf";
    QTest::newRow("backslash") << "..\\outside.pdf";
    // This names a folder, not a file, and must be turned down as well.
    QTest::newRow("dot dot") << "..";
}

// An attached document may only name a file of the documents folder; one
// that reaches elsewhere is not imported, even when the file is there.
void TestImportFromNet::fileNamesStayInTheirFolder()
{
    QFETCH(QString, doc);
    ExportFixture source;
    QVERIFY(QDir(source.filePath(QStringLiteral("smets/docs"))).mkpath(QStringLiteral("sub")));
    source.file(QStringLiteral("smets/outside.pdf"));
    source.file(QStringLiteral("smets/docs/sub/inner.pdf"));
    // Where a backslash is an ordinary character, this makes a file of that literal name inside
    // smets/docs. It is there so that a missing file cannot be the reason for the refusal.
    source.file(QStringLiteral("smets/docs/..\\outside.pdf"));
    source.node(100, -1, 6, 1, 6, QStringLiteral("Группа"));
    source.row("docum", {{"id", 900}, {"id_smt", 100}, {"name", "Чужой"}, {"doc", doc}});
    runImport(source.databasePath());
    // The group itself still comes in as 43: a refused attachment costs only that document, not
    // the folder holding it.
    QCOMPARE(m_storage.db().rows(QStringLiteral("SELECT id, name FROM documents WHERE id > 42")),
             QStringList{QStringLiteral("43|Группа")});
    QVERIFY(storageFiles().isEmpty());
}

// Folders nested far deeper than a walk by recursion would survive on the
// thread's stack: the whole chain comes in, each folder below the last.
void TestImportFromNet::deepChainImportsWhole()
{
    const int depth = 20000;
    ExportFixture source;
    // One statement builds the chain instead of 20000 separate inserts. Node 1 hangs on -1 and
    // each later node on the one before it, so node 3 is "level 3" with parent 2.
    source.exec(QStringLiteral("WITH RECURSIVE chain(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM chain "
                               "WHERE id < %1) INSERT INTO smets_struct (smet_id, parent_id, type, sort, "
                               "parent_type, group_name) SELECT id, CASE id WHEN 1 THEN -1 ELSE id - 1 END, 6, 1, 6, "
                               "'level ' || id FROM chain")
                    .arg(depth));
    source.node(depth + 1, depth, 3, 1, 6);
    source.row("smets_loc", {{"id", depth + 1}, {"name2", "На дне"}, {"filename", "a"}});
    source.file(QStringLiteral("smets/a.cxa"));
    runImport(source.databasePath());

    const StorageSchemaTestDb& db = m_storage.db();
    // The root, the chain and the estimate, every one below its parent.
    QCOMPARE(StorageDocRows::countSubtree(db, 42), depth + 2);
    const qint64 bottom = db.value(QStringLiteral("SELECT id FROM documents WHERE name = 'На дне'")).toLongLong();
    // The count alone would not show the shape of the chain, so the estimate's parent is checked
    // too: it must be the deepest folder, "level 20000".
    QCOMPARE(db.value(QStringLiteral("SELECT name FROM documents WHERE id = (SELECT parent_id FROM documents "
                                     "WHERE id = %1)")
                          .arg(bottom))
                 .toString(),
             QStringLiteral("level %1").arg(depth));
    QCOMPARE(readFile(QStringLiteral("storage/%1_1.ver").arg(bottom)),
             readFile(source.filePath(QStringLiteral("smets/a.cxa"))));
}

void TestImportFromNet::linksOutOfTheExportAreNotFollowed_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("intoExport");

    QTest::newRow("estimate file linked outside") << "smets/a.cxa" << false;
    QTest::newRow("folder of estimates linked outside") << "smets" << false;
    // The counterpart that must succeed: it shows that links are judged by where they lead and not
    // refused outright.
    QTest::newRow("estimate file linked inside the export") << "smets/a.cxa" << true;
}

// A link among the export's files is followed only while it stays inside
// the export: what it reaches outside is not imported, whatever it is.
void TestImportFromNet::linksOutOfTheExportAreNotFollowed()
{
    QFETCH(QString, link);
    QFETCH(bool, intoExport);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    ExportFixture source;
    source.node(1, -1, 3, 1, 6);
    source.row("smets_loc", {{"id", 1}, {"name2", "Смета"}, {"filename", "a"}});
    // What the link names: a file (or its folder) outside, or a file of
    // the export's own.
    QVERIFY(writeFile(outside.filePath(QStringLiteral("a.cxa")), "outside"));
    // The target lies in another folder of the export than the link, so leaving smets is allowed
    // as long as the export is not left.
    source.file(QStringLiteral("ob_smets/kept.cxa"));
    // For the "smets" row the link names the outside folder itself, so that smets/a.cxa leads to
    // the outside a.cxa through a linked folder. The other outside row links straight to that
    // file.
    const QString linked = intoExport ? source.filePath(QStringLiteral("ob_smets/kept.cxa"))
                                      : outside.filePath(link == QLatin1String("smets") ? QString() : "a.cxa");
    // QFile::link does not replace an existing entry, so the fixture's smets folder has to go
    // first. For smets/a.cxa nothing exists yet.
    QVERIFY(QDir(source.filePath(link)).removeRecursively() || !QFileInfo::exists(source.filePath(link)));
    QVERIFY(QFile::link(QDir::cleanPath(linked), source.filePath(link)));

    LogCapture log;
    runImport(source.databasePath());
    const QStringList imported =
        m_storage.db().rows(QStringLiteral("SELECT id, name FROM documents WHERE id > 42"));
    if (intoExport) {
        QCOMPARE(imported, QStringList{QStringLiteral("43|Смета")});
        // The version holds the bytes of the link's target, so it is the content that is copied
        // and not the link.
        QCOMPARE(readFile(QStringLiteral("storage/43_1.ver")),
                 readFile(source.filePath(QStringLiteral("ob_smets/kept.cxa"))));
    } else {
        QCOMPARE(imported, QStringList());
        QVERIFY(storageFiles().isEmpty());
        QCOMPARE(log.errorCount(QStringLiteral("outside the export")), 1);
    }
}

// The Q_OBJECT class is declared in this .cpp file, so its moc output has to be included here,
// after the class definition.
QTEST_MAIN(TestImportFromNet)
#include "tst_importfromnet.moc"
