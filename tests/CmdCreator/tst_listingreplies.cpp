// The folder listings: the root of each listing, the bread crumbs from the
// top of the tree down, and the entries that inherit their permissions while
// the folder's status forbids editing.
#include "CmdCreator/listingreplies.h"

#include "Cache/statusescache.h"
#include "replytesthelpers.h"
#include "storagedbfile.h"

#include <QtTest>

namespace {

const qint64 OpenStatus = 2;   // of the general schema
const qint64 LockedStatus = 7; // "Запрет редактирования"

DocInfo entry(qint64 id, bool parentPerm)
{
    DocInfo record;
    record.id = id;
    record.parent_id = 20;
    record.type = 1;
    record.name = QStringLiteral("Документ %1").arg(id);
    record.parent_perm = parentPerm;
    return record;
}

DocInfo folder(qint64 status)
{
    DocInfo record;
    record.id = 20;
    record.parent_id = 4;
    record.type = DocInfo::Folder;
    record.name = QStringLiteral("Папка <20>");
    record.extension = QStringLiteral("ext");
    record.code = QStringLiteral("К-20");
    record.path = QStringLiteral("Верх/Папка <20>");
    record.access = -1;
    record.status = status;
    // Position 0 is the folder, the last one the top of the tree.
    record.bread_crumb_ids = {20, 4, -1};
    record.bread_crumbs = {{0, QStringLiteral("Папка")}, {1, QStringLiteral("Верх")}};
    return record;
}

} // namespace

class tst_ListingReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listings_data();
    void listings();
    void editLockedFolderEntriesInherit_data();
    void editLockedFolderEntriesInherit();

private:
    StorageDbFile m_file;
    FakeRecordSources m_sources;
};

void tst_ListingReplies::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(m_file.db().exec(
        QStringLiteral("INSERT INTO statuses (id, name, abilities, group_id, type, id_schema) "
                       "VALUES (%1, 'Закрыт', 1, -1, 1, 0)").arg(LockedStatus)));
    QVERIFY(StatusesCache::instance()->init(m_file.db().db()));
}

void tst_ListingReplies::cleanupTestCase()
{
    m_file.remove();
}

// Root attributes in their written order, then the children in order.
void tst_ListingReplies::listings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("attributes");
    QTest::addColumn<QStringList>("children");

    const QList<DocInfo> entries{entry(31, false), entry(30, true)};
    const QStringList listingRoot{"id=20", "parent_id=4", "parent_name=Папка <20>", "permissions=-1",
                                  "selected_id=31", "path=Верх/Папка"};
    const QStringList crumbs{"folder_names doc_id=-1 name=", "folder_names doc_id=4 name=Верх",
                             "folder_names doc_id=20 name=Папка"};
    const QStringList items{"item_info id=31 parent_perm=0", "item_info id=30 parent_perm=1"};

    QTest::newRow("folder data")
        << CmdCreator::folderData(folder(OpenStatus), entries, 31, QStringLiteral("Верх/Папка"), m_sources)
        << "command::folder_data" << listingRoot << items + crumbs;
    QTest::newRow("empty folder")
        << CmdCreator::folderData(folder(OpenStatus), {}, 31, QStringLiteral("Верх/Папка"), m_sources)
        << "command::folder_data" << listingRoot << crumbs;
    QTest::newRow("found by path")
        << CmdCreator::docByPathFound(folder(OpenStatus), entries, 31, QStringLiteral("Верх/Папка"), m_sources)
        << "command::doc_by_path_found" << listingRoot << items + crumbs;
    QTest::newRow("structure")
        << CmdCreator::folderStructure(folder(OpenStatus), entries, m_sources) << "command::folder_structure"
        << QStringList{"id=20", "parent_id=4", "name=Папка <20>", "extension=ext", "path=Верх/Папка <20>",
                       "type=0", "code=К-20", "permissions=-1"}
        << items;
    QTest::newRow("specific folder")
        << CmdCreator::getSpecificFolder(folder(OpenStatus), entries, m_sources) << "command::get_specific_folder"
        << QStringList() << items;
    QTest::newRow("attachments") << CmdCreator::attachments(entries, m_sources) << "command::attachments"
                                 << QStringList()
                                 << QStringList{"attachment id=31 parent_perm=0", "attachment id=30 parent_perm=1"};
}

void tst_ListingReplies::listings()
{
    QFETCH(QString, text);
    QFETCH(QString, root);
    QFETCH(QStringList, attributes);
    QFETCH(QStringList, children);

    QVERIFY2(!stream(text).startsWith(QLatin1String("not")), qPrintable(text));
    QVERIFY(text.startsWith(QStringLiteral("<?xml version=\"1.0\"?><%1").arg(root)));
    QCOMPARE(rootAttributes(text), attributes);
    QCOMPARE(::children(text, {"id", "parent_perm", "doc_id", "name"}).replaceInStrings(
                 QRegularExpression(QStringLiteral(" name=Документ \\d+")), QString()),
             children);
}

// Each listing looks at its folder's status once; "parent_perm" occurs once
// on every entry.
void tst_ListingReplies::editLockedFolderEntriesInherit_data()
{
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QStringList>("flags");

    QTest::newRow("editing forbidden") << LockedStatus << QStringList{"1", "1", "1"};
    QTest::newRow("editing allowed") << OpenStatus << QStringList{"0", "1", "0"};
    QTest::newRow("status unknown") << qint64(999) << QStringList{"0", "1", "0"};
}

void tst_ListingReplies::editLockedFolderEntriesInherit()
{
    QFETCH(qint64, status);
    QFETCH(QStringList, flags);

    const QList<DocInfo> entries{entry(1, false), entry(2, true), entry(3, false)};
    const QStringList texts{
        CmdCreator::folderData(folder(status), entries, -1, QString(), m_sources),
        CmdCreator::docByPathFound(folder(status), entries, -1, QString(), m_sources),
        CmdCreator::folderStructure(folder(status), entries, m_sources),
        CmdCreator::getSpecificFolder(folder(status), entries, m_sources),
    };
    for (const QString& text : texts) {
        QCOMPARE(text.count(QLatin1String(" parent_perm=")), entries.size());
        QStringList written;
        const QStringList items = ::children(text, {"parent_perm"}).filter(QStringLiteral("item_info"));
        for (const QString& item : items)
            written << item.section(QLatin1Char('='), 1);
        QCOMPARE(written, flags);
    }
    // Attachments keep their own flags whatever the status.
    QCOMPARE(::children(CmdCreator::attachments(entries, m_sources), {"parent_perm"}),
             (QStringList{"attachment parent_perm=0", "attachment parent_perm=1", "attachment parent_perm=0"}));
}

QTEST_GUILESS_MAIN(tst_ListingReplies)
#include "tst_listingreplies.moc"
