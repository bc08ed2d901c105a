// The record of the files a copy puts in place, and the start's removal of
// what a copy cut short left: a storage database made by our schema in a
// program directory, the record and the files left as a killed process
// leaves them (noted, never settled).
#include "DocMgr/copyrecord.h"

#include "logcapture.h"
#include "storagedbfile.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const QString kStorage = QStringLiteral("storage/");

QString documentRow(qint64 id)
{
    return QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                          "VALUES (%1, -1, 1, 'Stored', 0, 1, 0)")
        .arg(id);
}

QString versionRow(qint64 id)
{
    return QStringLiteral("INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, "
                          "rows) VALUES (%1, 1, 5, '20240101100000', 'v', 1, 'doc', '1', 0)")
        .arg(id);
}

bool writeFile(const QString& name)
{
    QFile file(kStorage + name);
    return file.open(QIODevice::WriteOnly) && file.write("bytes of " + name.toUtf8()) > 0;
}

// A copy that put its files in place and was killed before settling.
bool leaveRecordOf(qint64 docId)
{
    CopyRecord record;
    return record.note(docId);
}

QStringList recordsLeft()
{
    return QDir(CopyRecord::folder()).entryList(QDir::Files);
}

} // namespace

class tst_CopyRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startRemovesOnlyWhatACopyLeft_data();
    void startRemovesOnlyWhatACopyLeft();
    void unreadableRowsRemoveNothing_data();
    void unreadableRowsRemoveNothing();
    void whatIsNotARecordIsLeftAndSaid_data();
    void whatIsNotARecordIsLeftAndSaid();
    void everyEntryLeftIsNamedApart();

private:
    StorageDbFile m_db;
};

void tst_CopyRecord::initTestCase()
{
    QVERIFY(m_db.build());
}

void tst_CopyRecord::init()
{
    QVERIFY(m_db.renew());
    QVERIFY(QDir(kStorage).removeRecursively());
    QVERIFY(QDir().mkpath(kStorage));
}

void tst_CopyRecord::startRemovesOnlyWhatACopyLeft_data()
{
    QTest::addColumn<qint64>("noted");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("kept");
    QTest::newRow("noted, no row: removed") << qint64(50) << "50_1.ver" << QString() << false;
    QTest::newRow("noted, a version numbered 0, no row: removed") << qint64(50) << "50_0.ver" << QString() << false;
    QTest::newRow("noted, its document stored: kept") << qint64(51) << "51_1.ver" << documentRow(51) << true;
    QTest::newRow("noted, a version row alone: kept") << qint64(52) << "52_1.ver" << versionRow(52) << true;
    QTest::newRow("not noted, no row: kept") << qint64(50) << "53_1.ver" << QString() << true;
    QTest::newRow("not noted, a prefix of the noted id: kept") << qint64(50) << "5_1.ver" << QString() << true;
    QTest::newRow("noted, not a version file's name: kept") << qint64(50) << "50_1.ver.part" << QString() << true;
    QTest::newRow("noted, another file of the storage: kept") << qint64(50) << "50.txt" << QString() << true;
}

// The start removes the version files of a noted document that no row
// names, and only those; the record goes once it is done.
void tst_CopyRecord::startRemovesOnlyWhatACopyLeft()
{
    QFETCH(qint64, noted);
    QFETCH(QString, file);
    QFETCH(QString, row);
    QFETCH(bool, kept);
    QVERIFY(leaveRecordOf(noted));
    QVERIFY(writeFile(file));
    // A stored document's file beside it.
    QVERIFY(m_db.db().execAll({documentRow(2), versionRow(2)}));
    QVERIFY(writeFile(QStringLiteral("2_1.ver")));
    if (!row.isEmpty())
        QVERIFY(m_db.db().exec(row));
    QCOMPARE(recordsLeft().size(), 1);

    QCOMPARE(CopyRecord::removeLeftovers(), kept ? 0 : 1);
    QCOMPARE(QFile::exists(kStorage + file), kept);
    QVERIFY(QFile::exists(kStorage + QStringLiteral("2_1.ver")));
    QCOMPARE(recordsLeft(), QStringList());
}

void tst_CopyRecord::unreadableRowsRemoveNothing_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::newRow("no database") << StorageDbFile::missingFile();
    QTest::newRow("no versions table") << QStringLiteral("DROP TABLE doc_versions");
}

// Without the rows nobody knows which files a row names: nothing goes, and
// the record waits for a start that can read them.
void tst_CopyRecord::unreadableRowsRemoveNothing()
{
    QFETCH(QString, breakage);
    QVERIFY(leaveRecordOf(50));
    QVERIFY(writeFile(QStringLiteral("50_1.ver")));
    QVERIFY(m_db.spoil(breakage));

    QCOMPARE(CopyRecord::removeLeftovers(), 0);
    QVERIFY(QFile::exists(kStorage + QStringLiteral("50_1.ver")));
    QCOMPARE(recordsLeft().size(), 1);
}

enum EntryKind { AFile, ALink, AFolder };

void tst_CopyRecord::whatIsNotARecordIsLeftAndSaid_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("a name the server does not give") << "copy_notes.ids" << int(AFile);
    QTest::newRow("capitals") << "copy_5A.ids" << int(AFile);
    QTest::newRow("more than 64 bits") << "copy_10000000000000000.ids" << int(AFile);
    QTest::newRow("another file") << "notes.txt" << int(AFile);
    QTest::newRow("a link to a record's text") << "copy_5a.ids" << int(ALink);
    QTest::newRow("a folder") << "copy_5b.ids" << int(AFolder);
}

// Only the server's own records are read and removed: anything else in the
// folder, though it names a document as a record does, is left with the
// files it names, and the start says so in one line.
void tst_CopyRecord::whatIsNotARecordIsLeftAndSaid()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QVERIFY(leaveRecordOf(60));
    QVERIFY(writeFile(QStringLiteral("60_1.ver")));
    QVERIFY(writeFile(QStringLiteral("50_1.ver")));
    const QString path = CopyRecord::folder() + name;
    QFile text(kind == ALink ? kStorage + QStringLiteral("ids.txt") : path);
    if (kind == AFolder)
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("50\n") == 3);
    text.close();
    if (kind == ALink)
        QVERIFY(QFile::link(QFileInfo(text).absoluteFilePath(), path));

    const LogCapture log;
    QCOMPARE(CopyRecord::removeLeftovers(), 1);
    QVERIFY(!QFile::exists(kStorage + QStringLiteral("60_1.ver")));
    QVERIFY(QFile::exists(kStorage + QStringLiteral("50_1.ver")));
    // The record went, the entry stayed.
    QCOMPARE(QDir(CopyRecord::folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList{name});
    const QStringList said = log.errors().filter(QStringLiteral("is not a record of a copy"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("1 entry")), qPrintable(said.first()));
    const QStringList named = log.lines().filter(QStringLiteral("left in place among"));
    QCOMPARE(named.size(), 1);
    QVERIFY2(named.first().endsWith(QLatin1Char('"') + name + QLatin1Char('"')), qPrintable(named.first()));
}

// Every entry is named, however many, each quoted on its own line: a name
// holding the separators of a list, or quotes, still reads as one.
void tst_CopyRecord::everyEntryLeftIsNamedApart()
{
    const QStringList names{"a, b", "c\"d", "e", "f", "g", "h", "i"};
    QVERIFY(QDir().mkpath(CopyRecord::folder()));
    for (const QString& name : names)
        QVERIFY(writeFile(QStringLiteral("copying/") + name));
    const LogCapture log;
    QCOMPARE(CopyRecord::removeLeftovers(), 0);
    const QStringList said = log.errors().filter(QStringLiteral("is not a record of a copy"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("7 entries")), qPrintable(said.first()));
    // The journal keeps the error line alone: it names the first few and
    // says where the others are.
    QVERIFY2(said.first().endsWith(QStringLiteral("each named on a debug line of the log; the first: \"a, b\" "
                                                  "\"c\\\"d\" \"e\" and 4 more")),
             qPrintable(said.first()));
    const QStringList named = log.lines().filter(QStringLiteral("left in place among"));
    QCOMPARE(named.size(), names.size());
    QStringList quoted;
    for (const QString& line : named)
        quoted << line.mid(line.lastIndexOf(QStringLiteral(": \"")) + 2);
    QCOMPARE(quoted, (QStringList{"\"a, b\"", "\"c\\\"d\"", "\"e\"", "\"f\"", "\"g\"", "\"h\"", "\"i\""}));
}

QTEST_GUILESS_MAIN(tst_CopyRecord)
#include "tst_copyrecord.moc"
