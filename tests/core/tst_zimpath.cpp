/*
 * Checks how zimPath maps kind numbers to relative paths, which folders it makes from them and
 * what it logs about them. init() gives each test function and each data row its own
 * TestProgramDir, and cleanup() destroys it afterwards. The folder checks use paths relative to
 * the current directory, so they depend on starting in an empty one. Kinds 0 to 12 are the known
 * ones; 13 and negative numbers serve as unknown kinds.
 */
#include "logging.h"
#include "zimpath.h"

#include "logcapture.h"
#include "testprogramdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

class TestZimPath : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir = std::make_unique<TestProgramDir>(); }
    void cleanup() { m_dir.reset(); }

    void getPath_data();
    void getPath();
    void getPathOfUnknownKind_data();
    void getPathOfUnknownKind();
    void makePathCreatesMissingParents();
    void makePathKeepsExistingDirectory();
    void makePathOfUnknownOrFileKindCreatesNothing_data();
    void makePathOfUnknownOrFileKindCreatesNothing();
    void printPathsListsEveryKind();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void TestZimPath::getPath_data()
{
    QTest::addColumn<uint>("kind");
    QTest::addColumn<QString>("path");
    QTest::newRow("0 bases") << uint(zimPath::BasesDir) << "./bases/";
    QTest::newRow("1 log") << uint(zimPath::LogDir) << "./log/";
    QTest::newRow("2 storage") << uint(zimPath::StorageDir) << "./storage/";
    QTest::newRow("3 storage temp") << uint(zimPath::StorageTempDir) << "./storage/temp/";
    QTest::newRow("4 backup") << uint(zimPath::BackupDir) << "./storageBackup/";
    QTest::newRow("5 templates") << uint(zimPath::TemplatesDir) << "./templates/";
    QTest::newRow("6 own clients") << uint(zimPath::ZimClientSettingsDir) << "./client_settings/ZIM/";
    QTest::newRow("7 client product") << uint(zimPath::KlClientSettingsDir) << "./client_settings/KL/";
    QTest::newRow("8 update") << uint(zimPath::UpdateDir) << "./update/";
    QTest::newRow("9 storage db") << uint(zimPath::StorageDb) << "./bases/storage_db";
    QTest::newRow("10 product update") << uint(zimPath::KlUpdateDir) << "./KL/update/";
    // Unlike the other folder kinds, this one has no closing slash, so code that appends a file
    // name to it has to add one.
    QTest::newRow("11 no closing separator") << uint(zimPath::KlUserTemplatesDir) << "./KL/user_templates";
    QTest::newRow("12 warehouse db") << uint(zimPath::WealthDb) << "./bases/wealth_db";
}

void TestZimPath::getPath()
{
    QFETCH(uint, kind);
    QFETCH(QString, path);
    QCOMPARE(zimPath::getPath(kind), path);
    // The numbers are part of the contract: the row tag opens with the kind's.
    QCOMPARE(QString::number(kind), QString::fromLatin1(QTest::currentDataTag()).section(' ', 0, 0));
}

void TestZimPath::getPathOfUnknownKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("13") << 13;
    QTest::newRow("-1") << -1;
    // The cast to unsigned in the test turns -1 into 4294967295 and this value into 2147483648,
    // both far above the last kind.
    QTest::newRow("most negative") << std::numeric_limits<int>::min();
}

void TestZimPath::getPathOfUnknownKind()
{
    QFETCH(int, kind);
    QVERIFY(zimPath::getPath(static_cast<unsigned int>(kind)).isEmpty());
}

void TestZimPath::makePathCreatesMissingParents()
{
    // Proves that the parent is missing too, so makePath has to create both storage and
    // storage/temp.
    QVERIFY(!QFileInfo::exists("storage"));
    zimPath::makePath(zimPath::StorageTempDir);
    QVERIFY(QFileInfo("storage/temp").isDir());

    // A second call changes nothing, the folder's content included.
    QFile marker("storage/temp/marker");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    zimPath::makePath(zimPath::StorageTempDir);
    QVERIFY(QFileInfo::exists("storage/temp/marker"));
}

void TestZimPath::makePathKeepsExistingDirectory()
{
    // The nested folder would be lost if makePath recreated log instead of leaving it as it is.
    QVERIFY(QDir().mkpath("log/old"));
    zimPath::makePath(zimPath::LogDir);
    QVERIFY(QFileInfo("log/old").isDir());
}

void TestZimPath::makePathOfUnknownOrFileKindCreatesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("unknown 13") << 13;
    QTest::newRow("negative") << -1;
    // The database kinds name files: a folder there would block the database.
    QTest::newRow("storage db") << int(zimPath::StorageDb);
    QTest::newRow("warehouse db") << int(zimPath::WealthDb);
}

void TestZimPath::makePathOfUnknownOrFileKindCreatesNothing()
{
    QFETCH(int, kind);
    zimPath::makePath(kind);
    // Without NoDotAndDotDot the list would hold . and .. even in an empty folder.
    QVERIFY(QDir(".").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestZimPath::printPathsListsEveryKind()
{
    QStringList lines;
    {
        // The lines are copied out before the capture ends, so the checks below run without it.
        LogCapture log;
        zimPath::printPaths();
        lines = log.lines();
    }

    // Guards the lines.at(kind) calls below, which need an entry for each index from 0 to 12.
    QCOMPARE(lines.size(), 13);
    for (int kind = 0; kind < 13; ++kind) {
        const QString& line = lines.at(kind);
        QVERIFY2(line.startsWith("\"D ["), qPrintable(line));
        // For kind 3 the line must end in zimPath 3 "./storage/temp/", so this also fixes the
        // order of the lines.
        const QString tail = QString(" zimPath %1 \"%2\"").arg(kind).arg(zimPath::getPath(kind));
        QVERIFY2(line.endsWith(tail), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestZimPath)
#include "tst_zimpath.moc"
