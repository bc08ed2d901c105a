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
    QTest::newRow("0 bases") << 0u << "./bases/";
    QTest::newRow("1 log") << 1u << "./log/";
    QTest::newRow("2 storage") << 2u << "./storage/";
    QTest::newRow("3 storage temp") << 3u << "./storage/temp/";
    QTest::newRow("4 backup") << 4u << "./storageBackup/";
    QTest::newRow("5 templates") << 5u << "./templates/";
    QTest::newRow("6 own clients") << 6u << "./client_settings/ZIM/";
    QTest::newRow("7 client product") << 7u << "./client_settings/KL/";
    QTest::newRow("8 update") << 8u << "./update/";
    QTest::newRow("9 storage db") << 9u << "./bases/storage_db";
    QTest::newRow("10 product update") << 10u << "./KL/update/";
    QTest::newRow("11 no closing separator") << 11u << "./KL/user_templates";
    QTest::newRow("12 warehouse db") << 12u << "./bases/wealth_db";
}

void TestZimPath::getPath()
{
    QFETCH(uint, kind);
    QFETCH(QString, path);
    QCOMPARE(zimPath::getPath(kind), path);
}

void TestZimPath::getPathOfUnknownKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("13") << 13;
    QTest::newRow("-1") << -1;
    QTest::newRow("most negative") << std::numeric_limits<int>::min();
}

void TestZimPath::getPathOfUnknownKind()
{
    QFETCH(int, kind);
    QVERIFY(zimPath::getPath(static_cast<unsigned int>(kind)).isEmpty());
}

void TestZimPath::makePathCreatesMissingParents()
{
    QVERIFY(!QFileInfo::exists("storage"));
    zimPath::makePath(3);
    QVERIFY(QFileInfo("storage/temp").isDir());

    // A second call changes nothing, the folder's content included.
    QFile marker("storage/temp/marker");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    zimPath::makePath(3);
    QVERIFY(QFileInfo::exists("storage/temp/marker"));
}

void TestZimPath::makePathKeepsExistingDirectory()
{
    QVERIFY(QDir().mkpath("log/old"));
    zimPath::makePath(1);
    QVERIFY(QFileInfo("log/old").isDir());
}

void TestZimPath::makePathOfUnknownOrFileKindCreatesNothing_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("unknown 13") << 13;
    QTest::newRow("negative") << -1;
    // The database kinds name files: a folder there would block the database.
    QTest::newRow("storage db") << 9;
    QTest::newRow("warehouse db") << 12;
}

void TestZimPath::makePathOfUnknownOrFileKindCreatesNothing()
{
    QFETCH(int, kind);
    zimPath::makePath(kind);
    QVERIFY(QDir(".").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestZimPath::printPathsListsEveryKind()
{
    QStringList lines;
    {
        LogCapture log;
        zimPath::printPaths();
        lines = log.lines();
    }

    QCOMPARE(lines.size(), 13);
    for (int kind = 0; kind < 13; ++kind) {
        const QString& line = lines.at(kind);
        QVERIFY2(line.startsWith("\"D ["), qPrintable(line));
        const QString tail = QString(" zimPath %1 \"%2\"").arg(kind).arg(zimPath::getPath(kind));
        QVERIFY2(line.endsWith(tail), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestZimPath)
#include "tst_zimpath.moc"
