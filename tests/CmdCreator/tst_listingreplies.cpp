// The folder listings: the root of each listing, the bread crumbs from the
// top of the tree down, and the entries that inherit their permissions while
// the folder's status forbids editing. The detail lists of one document, one
// group per request type.
#include "CmdCreator/listingreplies.h"

#include "Cache/doclistentries.h"
#include "Cache/docversioninfo.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/subscribeinfo.h"
#include "agreements/agreementfileinfo.h"
#include "records/agreementinfo.h"
#include "replytesthelpers.h"
#include "storagedbfile.h"

#include <QTextCodec>
#include <QtTest>

namespace {

// Serves the cases in which editing is allowed: entries listed under it keep the parent_perm they
// were given.
const qint64 OpenStatus = 2;   // of the general schema
// initTestCase inserts this row with abilities 1, and the cases that use it expect each entry to
// come out with parent_perm 1, whatever its own flag says.
const qint64 LockedStatus = 7; // "Запрет редактирования"

// The id goes into the name too, so entries can be told apart; listings() strips these names again
// before it compares. parent_id 20 is the id that folder() uses.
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

// The name carries angle brackets and the crumb names do not, so a reply that took parent_name
// from the crumbs, or a crumb from the record's name, would fail the comparison.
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
    // Appears as permissions=-1 in the roots that list the folder's permissions.
    record.access = -1;
    record.status = status;
    // Position 0 is the folder, the last one the top of the tree.
    record.bread_crumb_ids = {20, 4, -1};
    // Names are keyed by position in bread_crumb_ids. There are three ids but only two names:
    // position 2, the id -1, has none, so its crumb is expected with an empty name.
    record.bread_crumbs = {{0, QStringLiteral("Папка")}, {1, QStringLiteral("Верх")}};
    return record;
}

// The records of the document-info answer, one of each kind; user 5 is
// "petrov" of group 2.
const qint64 Petrov = 5;

// Carries a profession and a department, unlike the user of the same id in m_sources. An expected
// text that shows "сметчик" and "Отдел" therefore got them from the record, not from a lookup.
UserInfo petrov()
{
    return makeUser(Petrov, 2, 0, QStringLiteral("petrov"), QStringLiteral("Петров П.П."),
                    QStringLiteral("сметчик"), QStringLiteral("Отдел"));
}

// Most fields get a value of their own, so a swapped pair of attributes shows up in the
// comparison. The comment holds an ampersand to exercise escaping, and res_agree is left at its
// default.
DocVersionAuthorInfo version()
{
    DocVersionAuthorInfo record;
    record.version = 3;
    record.author = Petrov;
    record.author_info = petrov();
    record.date = QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30));
    record.comment = QStringLiteral("правка & ещё");
    record.type = 2;
    record.extension = QStringLiteral("xls");
    record.sum = QStringLiteral("1500.5");
    record.num_invest = QStringLiteral("I1");
    record.grounding = QStringLiteral("G");
    record.name_estimate = QStringLiteral("Смета");
    record.num_estimate = QStringLiteral("N1");
    record.parent_vers = QStringLiteral("2");
    return record;
}

// Only Petrov gets a user record. For the ids 0 and -1 the user stays default, and the reply has
// to supply the names "Автор" and "Все" itself.
UserPermission permission(qint64 userId, int mask)
{
    UserPermission record;
    record.user_id = userId;
    if (userId == Petrov)
        record.user = petrov();
    record.mask = mask;
    return record;
}

QSharedPointer<SubscriberEntry> subscriber()
{
    QSharedPointer<SubscriberEntry> record(new SubscriberEntry);
    record->user_id = Petrov;
    record->user = petrov();
    record->mask_subscribe = 3;
    record->mask_types_changes = 7;
    // These two flags together are expected as mask_enabled="3" in the answer.
    record->flags = SubscriberEntry::SeesHistory | SubscriberEntry::TakesPartInChecking;
    return record;
}

HistoryItem historyItem()
{
    HistoryItem record;
    record.type = 11;
    record.date = QStringLiteral("20240105102030");
    // The middle value contains "##", the same text that joins the params in the answer, so it
    // shows whether the writer escapes it.
    record.params = QStringList{QStringLiteral("3"), QStringLiteral("Иванов ## И."), QStringLiteral("Петров")};
    record.author = petrov();
    return record;
}

DocAttachmentEntry attachment()
{
    DocAttachmentEntry record;
    record.id = 31;
    record.type = 8;
    record.name = QStringLiteral("Вложение");
    record.extension = QStringLiteral("pdf");
    record.owner = petrov();
    record.desc = QStringLiteral("d");
    record.date = QDateTime(QDate(2024, 3, 11), QTime(9, 45));
    return record;
}

// Owner and date are ready-made strings here, so the answer is expected to repeat them unchanged,
// in one owner attribute instead of the separate owner_ attributes of attachments and conclusions.
DocLinkEntry link()
{
    DocLinkEntry record;
    record.id = 40;
    record.name = QStringLiteral("Ссылка");
    record.path = QStringLiteral("A/B");
    record.owner = QStringLiteral("Петров П.П. (petrov,сметчик,Отдел)");
    record.date = QStringLiteral("20240311094500");
    record.access = 1;
    return record;
}

// Holds only the owner's id, no user record. The login and full name in the expected text have to
// come from m_sources, where the user has neither profession nor department; that is why both are
// expected empty.
ConclusionInfo conclusion()
{
    ConclusionInfo record;
    record.id = 70;
    record.parent_id = 10;
    record.date = QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30));
    record.owner = Petrov;
    record.name = QStringLiteral("Заключение");
    record.extension = QStringLiteral("docx");
    return record;
}

// user_id is 5 and user_id_set_ecp is 6 on purpose different, so that writing one in place of the
// other is noticed.
AgreementInfo agreement()
{
    AgreementInfo record;
    record.id = 50;
    record.parent_id = 10;
    record.user_id = Petrov;
    record.user_id_set_ecp = 6;
    record.type = 25;
    record.res_agree = 1;
    record.stage = 1;
    record.num_in_stage = 2;
    record.version = 3;
    record.name = QStringLiteral("Согласующий");
    record.file_id = QStringLiteral("f1");
    record.date_result = QStringLiteral("20240105");
    record.comments = QStringLiteral("ок");
    record.ecp = QStringLiteral("sig");
    return record;
}

// employee_id 50 is the id of agreement() and doc_id 31 that of attachment(), so the records form
// one consistent set.
AgreementFileInfo docAgreement()
{
    AgreementFileInfo record;
    record.id = 60;
    record.parent_doc_id = 10;
    record.employee_id = 50;
    record.doc_id = 31;
    record.filename = QStringLiteral("Вложение.pdf");
    return record;
}

QSharedPointer<CumulStatementInfo> cumulRow()
{
    // The pointer is given the type's own deleter, so the last reference calls sharedDelete
    // instead of a plain delete. Any other place that wraps such a row should do the same.
    QSharedPointer<CumulStatementInfo> row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    row->id = 80;
    row->smet_id = 10;
    row->doc_id = 31;
    row->grounding = QStringLiteral("Г & 1");
    return row;
}

// What the row writes on its own, as one "cumul_statement" element.
QString cumulRowXml()
{
    // The expected text comes from the row's own toXml, so the statement case checks where the row
    // stands in the answer and under which tag, not the names or values of its attributes.
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("cumul_statement"));
    cumulRow()->toXml(element);
    document.appendChild(element);
    // An indent of -1 makes QDomDocument add no line breaks or spaces, so the text can be joined
    // with the other expected groups.
    return document.toString(-1);
}

} // namespace

// Qt Test runs initTestCase first, then for each test its _data function followed by the test once
// per row. The replies of listings and docInfo are already built in their _data functions, so the
// statuses cache and m_sources must be ready by then; both are filled in initTestCase and left
// unchanged afterwards.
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
    void folderDataInCp1251_data();
    void folderDataInCp1251();
    void docInfo_data();
    void docInfo();

private:
    // Supplies the database from which StatusesCache is filled; it stays in place until
    // cleanupTestCase.
    StorageDbFile m_file;
    // Passed to every reply under test as the source of records that are not in the arguments,
    // such as the owner of a conclusion.
    FakeRecordSources m_sources;
};

// The extra status has to be in the database before StatusesCache is initialised from it. With the
// two steps swapped, the cases for LockedStatus would look up a status the cache had not been
// given.
void tst_ListingReplies::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(m_file.db().exec(
        QStringLiteral("INSERT INTO statuses (id, name, abilities, group_id, type, id_schema) "
                       "VALUES (%1, 'Закрыт', 1, -1, 1, 0)").arg(LockedStatus)));
    QVERIFY(StatusesCache::instance()->init(m_file.db().db()));
    // No profession or department is given here, which the expected owner attributes of the
    // conclusions group rely on.
    m_sources.addUser(Petrov, 2, 0, QStringLiteral("petrov"), QStringLiteral("Петров П.П."));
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

    // The ids run downwards, 31 before 30, so the cases also show that the replies keep the order
    // of the given list instead of sorting by id.
    const QList<DocInfo> entries{entry(31, false), entry(30, true)};
    // The path is the argument "Верх/Папка", not the record's own "Верх/Папка <20>", and
    // selected_id is the argument 31. Only the id, parent, name and permissions are the folder's.
    const QStringList listingRoot{"id=20", "parent_id=4", "parent_name=Папка <20>", "permissions=-1",
                                  "selected_id=31", "path=Верх/Папка"};
    // The reverse of bread_crumb_ids: position 2 (-1) comes first, then 4, then 20, the folder
    // itself.
    const QStringList crumbs{"folder_names doc_id=-1 name=", "folder_names doc_id=4 name=Верх",
                             "folder_names doc_id=20 name=Папка"};
    const QStringList items{"item_info id=31 parent_perm=0", "item_info id=30 parent_perm=1"};

    QTest::newRow("folder data")
        << CmdCreator::folderData(folder(OpenStatus), entries, 31, QStringLiteral("Верх/Папка"), m_sources)
        << "command::folder_data" << listingRoot << items + crumbs;
    // Without entries the crumbs are still written, and selected_id is repeated although no entry
    // has that id.
    QTest::newRow("empty folder")
        << CmdCreator::folderData(folder(OpenStatus), {}, 31, QStringLiteral("Верх/Папка"), m_sources)
        << "command::folder_data" << listingRoot << crumbs;
    QTest::newRow("found by path")
        << CmdCreator::docByPathFound(folder(OpenStatus), entries, 31, QStringLiteral("Верх/Папка"), m_sources)
        << "command::doc_by_path_found" << listingRoot << items + crumbs;
    // This reply takes neither a path nor a selected id, so here the path is the one in the
    // record. It also has no crumbs among its children.
    QTest::newRow("structure")
        << CmdCreator::folderStructure(folder(OpenStatus), entries, m_sources) << "command::folder_structure"
        << QStringList{"id=20", "parent_id=4", "name=Папка <20>", "extension=ext", "path=Верх/Папка <20>",
                       "type=0", "code=К-20", "permissions=-1"}
        << items;
    QTest::newRow("specific folder")
        << CmdCreator::getSpecificFolder(folder(OpenStatus), entries, m_sources) << "command::get_specific_folder"
        << QStringList() << items;
    // Takes no folder, so there is no status that could change the flags, and the children are
    // attachment elements instead of item_info.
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

    // A result of stream() that starts with "not" counts as a failure; the whole reply is then
    // printed to show where it went wrong.
    QVERIFY2(!stream(text).startsWith(QLatin1String("not")), qPrintable(text));
    // The root tag must follow the XML declaration directly, with no line break between them.
    QVERIFY(text.startsWith(QStringLiteral("<?xml version=\"1.0\"?><%1").arg(root)));
    QCOMPARE(rootAttributes(text), attributes);
    // The leading :: is needed because the local list named children hides the helper. The pattern
    // removes only names such as " name=Документ 31"; crumb names do not match it and remain part
    // of the comparison.
    QCOMPARE(::children(text, {"id", "parent_perm", "doc_id", "name"}).replaceInStrings(
                 QRegularExpression(QStringLiteral(" name=Документ \\d+")), QString()),
             children);
}

// The listing written straight into CP1251 is the bytes of the text form.
void tst_ListingReplies::folderDataInCp1251_data()
{
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("count");
    // The path holds characters that need escaping in an attribute as well as "№", which CP1251
    // does have.
    QTest::newRow("editing allowed") << OpenStatus << QStringLiteral("Верх/Папка & <№5>") << 3;
    // For a character outside CP1251 the direct writer must produce the same bytes as the codec's
    // own replacement.
    QTest::newRow("editing forbidden, a character CP1251 lacks") << LockedStatus << QStringLiteral("Верх/中") << 3;
    // Enough entries to be written in slices side by side.
    QTest::newRow("a large folder, editing forbidden") << LockedStatus << QStringLiteral("Верх") << 20000;
}

void tst_ListingReplies::folderDataInCp1251()
{
    QFETCH(qint64, status);
    QFETCH(QString, path);
    QFETCH(int, count);
    DocInfo odd = entry(32, false);
    // Mixes quotes and a tab, which matter for escaping, with "Ё" and "€", which CP1251 has, and
    // "中", which it lacks.
    odd.name = QStringLiteral("\"Ёлка\" 中 \t€");
    QList<DocInfo> entries{entry(31, false), entry(30, true), odd};
    // Repeats the first three entries in turn under new ids: at size 3 it copies entry 0 as id
    // 103, at size 4 entry 1 as id 104. With a count of 3 the loop does not run. The odd name thus
    // recurs through the whole large listing, wherever it is divided.
    while (entries.size() < count) {
        DocInfo more = entries.at(entries.size() % 3);
        more.id = 100 + entries.size();
        entries << more;
    }
    // The text reply is the reference: encoded as a whole it must equal the direct output byte for
    // byte, so a change to one writer has to be made in the other as well.
    const QString text = CmdCreator::folderData(folder(status), entries, 31, path, m_sources);
    QCOMPARE(CmdCreator::folderDataCp1251(folder(status), entries, 31, path, m_sources),
             QTextCodec::codecForName("CP1251")->fromUnicode(text));
}

// Each listing looks at its folder's status once; "parent_perm" occurs once
// on every entry.
void tst_ListingReplies::editLockedFolderEntriesInherit_data()
{
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QStringList>("flags");

    QTest::newRow("editing forbidden") << LockedStatus << QStringList{"1", "1", "1"};
    QTest::newRow("editing allowed") << OpenStatus << QStringList{"0", "1", "0"};
    // A status id that is not found counts as editing allowed, so the entries keep their own
    // flags.
    QTest::newRow("status unknown") << qint64(999) << QStringList{"0", "1", "0"};
}

void tst_ListingReplies::editLockedFolderEntriesInherit()
{
    QFETCH(qint64, status);
    QFETCH(QStringList, flags);

    // Own flags 0, 1, 0: a locked folder turns the outer two into 1, and the middle one shows that
    // a flag already set stays set.
    const QList<DocInfo> entries{entry(1, false), entry(2, true), entry(3, false)};
    const QStringList texts{
        CmdCreator::folderData(folder(status), entries, -1, QString(), m_sources),
        CmdCreator::docByPathFound(folder(status), entries, -1, QString(), m_sources),
        CmdCreator::folderStructure(folder(status), entries, m_sources),
        CmdCreator::getSpecificFolder(folder(status), entries, m_sources),
    };
    for (const QString& text : texts) {
        // Guards against an inherited flag being added as a second attribute beside the entry's
        // own one, which would make the XML malformed.
        QCOMPARE(text.count(QLatin1String(" parent_perm=")), entries.size());
        QStringList written;
        // The crumbs are children of the root too and have no such flag; the filter leaves only
        // the entries.
        const QStringList items = ::children(text, {"parent_perm"}).filter(QStringLiteral("item_info"));
        for (const QString& item : items)
            written << item.section(QLatin1Char('='), 1);
        QCOMPARE(written, flags);
    }
    // Attachments keep their own flags whatever the status.
    QCOMPARE(::children(CmdCreator::attachments(entries, m_sources), {"parent_perm"}),
             (QStringList{"attachment parent_perm=0", "attachment parent_perm=1", "attachment parent_perm=0"}));
}

// Each request type fills one group; the groups keep their order when all
// are given.
void tst_ListingReplies::docInfo_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // version() sets no res_agree, so the expected -2 is what a version without a result shows.
    // The author is written by login, not by id.
    const QString versionXml =
        "<version number=\"3\" author=\"petrov\" fio=\"Петров П.П.\" profession=\"сметчик\" group=\"Отдел\""
        " date=\"20240105102030\" comment=\"правка &amp; ещё\" type=\"2\" extension=\"xls\" sum=\"1500.5\""
        " res_agree=\"-2\" num_invest=\"I1\" grounding=\"G\" name_estimate=\"Смета\" num_estimate=\"N1\""
        " parent_vers=\"2\"/>";
    // Ids 0 and -1 stand for no single user: they are expected with type -1, a fixed name and
    // empty personal fields, while user 5 is written with the details of his record.
    const QString permissionsXml =
        "<permission user_id=\"0\" type=\"-1\" user_name=\"Автор\" fio=\"\" profession=\"\" group=\"\" mask=\"7\"/>"
        "<permission user_id=\"-1\" type=\"-1\" user_name=\"Все\" fio=\"\" profession=\"\" group=\"\" mask=\"1\"/>"
        "<permission user_id=\"5\" type=\"0\" user_name=\"petrov\" fio=\"Петров П.П.\" profession=\"сметчик\""
        " group=\"Отдел\" mask=\"3\"/>";
    const QString subscribeXml =
        "<subscribe user_id=\"5\" type=\"0\" user_name=\"petrov\" fio=\"Петров П.П.\" profession=\"сметчик\""
        " group=\"Отдел\" mask_subscribe=\"3\" mask_types_changes=\"7\" mask_enabled=\"3\"/>";
    // A "##" inside a param is escaped, so the params keep their places.
    const QString historyXml =
        "<history parent_id=\"2\" login=\"petrov\" fio=\"Петров П.П.\" profession=\"сметчик\" group=\"Отдел\""
        " date=\"20240105102030\" type=\"11\" params=\"3##Иванов \\## И.##Петров\"/>";
    const QString attachmentXml =
        "<attachment id=\"31\" name=\"Вложение\" extension=\"pdf\" desc=\"d\" date=\"20240311094500\" type=\"8\""
        " owner_id=\"5\" owner_parent_id=\"2\" owner_type=\"0\" owner_login=\"petrov\" owner_fio=\"Петров П.П.\""
        " owner_profession=\"сметчик\" owner_group=\"Отдел\"/>";
    const QString linksXml = "<links id=\"40\" owner=\"Петров П.П. (petrov,сметчик,Отдел)\" date_create=\"20240311094500\""
                             " name=\"Ссылка\" path=\"A/B\" access=\"1\"/>";
    // The empty profession and department follow from the lookup in m_sources; the empty mail_list
    // from conclusion() not setting one.
    const QString conclusionsXml =
        "<conclusions id=\"70\" parent_id=\"10\" date=\"20240105102030\" owner_id=\"5\" owner_parent_id=\"2\""
        " owner_type=\"0\" owner_login=\"petrov\" owner_fio=\"Петров П.П.\" owner_profession=\"\" owner_group=\"\""
        " name=\"Заключение\" extension=\"docx\" mail_list=\"\"/>";
    // Two argument lists share this group, agreements first and their documents after them. The
    // attribute names mix styles, such as parentId beside user_id, and are compared as they stand.
    const QString agreementXml =
        "<agreement id=\"50\" parentId=\"10\" user_id=\"5\" userIdSetEcp=\"6\" type=\"25\" resAgree=\"1\" stage=\"1\""
        " numInStage=\"2\" version=\"3\" name=\"Согласующий\" fileId=\"f1\" date=\"20240105\" comments=\"ок\""
        " ecp=\"sig\"/>"
        "<doc_agreement id=\"60\" parentDocId=\"10\" employeeId=\"50\" doc_id=\"31\" filename=\"Вложение.pdf\"/>";
    const QString cumulXml = cumulRowXml();
    // Builds the expected root around a group. Without children it is self-closing: message(7,
    // QString()) gives <command::doc_info id="10" type="7"/>.
    auto message = [](int type, const QString& children) {
        const QString root = QStringLiteral("command::doc_info id=\"10\" type=\"%1\"").arg(type);
        return children.isEmpty() ? "<" + root + "/>" : "<" + root + ">" + children + "</command::doc_info>";
    };

    // The lists of docInfo go by position: versions, permissions, subscribers, history,
    // attachments, links, conclusions, agreements, agreement documents, statement rows, then the
    // document id and the request type. An empty list at the wrong place still compiles, so count
    // them when adding a case.
    const QList<UserPermission> permissions{permission(0, 7), permission(-1, 1), permission(Petrov, 3)};
    QTest::newRow("permissions")
        << CmdCreator::docInfo({}, permissions, {}, {}, {}, {}, {}, {}, {}, {}, 10, 1, m_sources)
        << message(1, permissionsXml);
    QTest::newRow("versions") << CmdCreator::docInfo({version()}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 10, 2, m_sources)
                              << message(2, versionXml);
    QTest::newRow("history") << CmdCreator::docInfo({}, {}, {}, {historyItem()}, {}, {}, {}, {}, {}, {}, 10, 3, m_sources)
                             << message(3, historyXml);
    QTest::newRow("attachments")
        << CmdCreator::docInfo({}, {}, {}, {}, {attachment()}, {}, {}, {}, {}, {}, 10, 4, m_sources)
        << message(4, attachmentXml);
    QTest::newRow("subscribers")
        << CmdCreator::docInfo({}, {}, {subscriber()}, {}, {}, {}, {}, {}, {}, {}, 10, 5, m_sources)
        << message(5, subscribeXml);
    // With all lists empty the answer is still a valid root that repeats the id and the type.
    QTest::newRow("no group") << CmdCreator::docInfo({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 10, 7, m_sources)
                              << message(7, QString());
    QTest::newRow("links") << CmdCreator::docInfo({}, {}, {}, {}, {}, {link()}, {}, {}, {}, {}, 10, 8, m_sources)
                           << message(8, linksXml);
    QTest::newRow("conclusions")
        << CmdCreator::docInfo({}, {}, {}, {}, {}, {}, {conclusion()}, {}, {}, {}, 10, 9, m_sources)
        << message(9, conclusionsXml);
    QTest::newRow("agreements")
        << CmdCreator::docInfo({}, {}, {}, {}, {}, {}, {}, {agreement()}, {docAgreement()}, {}, 10, 11, m_sources)
        << message(11, agreementXml);
    QTest::newRow("statement rows")
        << CmdCreator::docInfo({}, {}, {}, {}, {}, {}, {}, {}, {}, {cumulRow()}, 10, 12, m_sources)
        << message(12, cumulXml);
    // The expected groups follow the order of the arguments, and type 0 is written back like any
    // other number.
    QTest::newRow("every group, in order")
        << CmdCreator::docInfo({version()}, permissions, {subscriber()}, {historyItem()}, {attachment()}, {link()},
                               {conclusion()}, {agreement()}, {docAgreement()}, {cumulRow()}, 10, 0, m_sources)
        << message(0, versionXml + permissionsXml + subscribeXml + historyXml + attachmentXml + linksXml
                          + conclusionsXml + agreementXml + cumulXml);
}

void tst_ListingReplies::docInfo()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ListingReplies)
#include "tst_listingreplies.moc"
