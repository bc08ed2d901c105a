// The answers to creating, editing and deleting documents: both forms, the
// building shown on a plan, the children of an edited document, the version
// added.
#include "CmdCreator/documentreplies.h"

#include "Cache/userscache.h"
#include "logcapture.h"
#include "replytesthelpers.h"
#include "serversettings.h"
#include "testprogramdir.h"

#include <QtTest>

#include <memory>

namespace {

// The parent id decides what editPlan() writes for object and region, so the tests vary it along
// with the id. All other values are fixed and repeated in planAttributes(), and the two have to be
// changed together.
DocInfo plan(qint64 id, qint64 parentId)
{
    DocInfo record;
    record.id = id;
    record.parent_id = parentId;
    record.type = DocInfo::CalendarPlan;
    record.name = QStringLiteral("График");
    record.code = QStringLiteral("Г-1");
    record.path = QStringLiteral("Объекты/График");
    record.id_vid = 4;
    record.date_changed = QStringLiteral("20240102030405");
    record.plan->header = QStringLiteral("Шапка");
    record.plan->object = QStringLiteral("Свой объект");
    record.plan->region = QStringLiteral("Свой регион");
    record.plan->adress = QStringLiteral("Свой адрес");
    record.plan->cur_stage = 3;
    record.plan->plan_version = 2;
    record.plan->fact_version = -1;
    record.plan->complited = 2.5;
    record.plan->percent_fact = QStringLiteral("40");
    record.plan->percent_plan = QStringLiteral("50");
    // One third has no exact decimal form. The expected text 0.3333333333333333 has sixteen
    // digits, so a creator that printed doubles with the usual six would fail.
    record.plan->cost_dog = 1.0 / 3;
    record.plan->cost_plan = 1000;
    record.plan->rent_plan = 0.1;
    record.plan->rent_dog = -7.25;
    record.plan->contractors = QStringLiteral("Подрядчик");
    record.plan->start_date_fact = QStringLiteral("20240110");
    record.plan->start_date_plan = QStringLiteral("20240101");
    // A null string still has to produce the attribute, as finish_date_fact="", and not drop it.
    record.plan->finish_date_fact = QString();
    record.plan->finish_date_plan = QStringLiteral("20241231");
    record.plan->prognosis_date = QStringLiteral("20250101");
    record.attr_values.insert(3, QStringLiteral("знач"));
    return record;
}

// The attributes of plan() that do not depend on the building above it.
QString planAttributes()
{
    // object, region and address are left out because they depend on the parent; planMessage()
    // appends them. The %1 is the plan's id, filled in there.
    return QStringLiteral(
        "id=\"%1\" name=\"График\" desc=\"\" code=\"Г-1\" type=\"5\" path=\"Объекты/График\" id_vid=\"4\""
        " date_changed=\"20240102030405\" header=\"Шапка\" adress=\"Свой адрес\" cur_stage=\"3\""
        " plan_version=\"2\" fact_version=\"-1\" complited=\"2.5\" percent_fact=\"40\" percent_plan=\"50\""
        " cost_dog=\"0.3333333333333333\" cost_plan=\"1000\" rent_plan=\"0.1\" rent_dog=\"-7.25\""
        " contractors=\"Подрядчик\" start_date_fact=\"20240110\" start_date_plan=\"20240101\""
        " finish_date_fact=\"\" finish_date_plan=\"20241231\" prognosis_date=\"20250101\"");
}

QString planMessage(qint64 id, const QString& location)
{
    // The id is put into planAttributes() first. The outer two-argument arg() does not look for
    // markers in the text it inserts, so a %1 still open at that point would stay in the expected
    // message.
    return QStringLiteral("<command::edit_plan %1 %2><attr_value attr_id=\"3\" value=\"знач\"/></command::edit_plan>")
        .arg(planAttributes().arg(id), location);
}

} // namespace

class tst_DocumentReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void treeReplies_data();
    void treeReplies();
    void editDocChildren_data();
    void editDocChildren();
    void versionAddedWithoutRecord();
    void streamReplies_data();
    void streamReplies();

private:
    // Created in initTestCase() and kept as a member, so the directory outlives the individual
    // test functions.
    std::unique_ptr<TestProgramDir> m_dir;
    FakeRecordSources m_sources;
};

void tst_DocumentReplies::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    // Author 5 of the version rows is put into the shared UsersCache and not into m_sources, and
    // the expected author_login="ivanov" depends on this entry.
    UsersCache::instance()->addUser(makeUser(5, 2, 0, QStringLiteral("ivanov"), QStringLiteral("Иванов И.И."),
                                             QStringLiteral("инженер"), QStringLiteral("ПТО")));

    // The tree is building 30 at the top, folder 31 inside it and estimate 77 inside the folder.
    // It gives the plan rows a parent that is a building, and one that merely lies within a
    // building.
    m_sources.addDocument(30, -1, DocInfo::Building, QStringLiteral("Корпус 1"));
    m_sources.documents[30].building->adress = QStringLiteral("ул. Лесная, 5");
    m_sources.documents[30].building->region = QStringLiteral("Север");
    m_sources.addDocument(31, 30, DocInfo::Folder, QStringLiteral("Папка в корпусе"));
    m_sources.addDocument(77, 31, DocInfo::Estimate, QStringLiteral("Смета 7"));
    // The key 10 is the document id used by the estimate, version and editDocChildren() records.
    // Act 1 points at estimate 77 and so gets its name, "Смета 7"; act 2 points at 0 and gets an
    // empty name.
    m_sources.acts.insert(10, {DocActInfo(1, QStringLiteral("20240105"), QStringLiteral("20240101"),
                                          QStringLiteral("20240131"), 1234.5, QString(), 77),
                               DocActInfo(2, QStringLiteral("20240205"), QStringLiteral("20240201"),
                                          QStringLiteral("20240229"), 10, QString(), 0)});
}

void tst_DocumentReplies::treeReplies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The ids are joined with semicolons in the order given, so 12 stays ahead of 7.
    QTest::newRow("delete two") << CmdCreator::deleteDoc({12, 7}) << "<command::delete_doc ids=\"12;7\"/>";
    // An id beyond 32 bits must come through whole.
    QTest::newRow("delete one") << CmdCreator::deleteDoc({9000000000}) << "<command::delete_doc ids=\"9000000000\"/>";
    QTest::newRow("permissions") << CmdCreator::setDocPermissions(12, 7, false)
                                 << "<command::set_doc_permissions doc_id=\"12\" mask=\"7\" parent_perm=\"0\"/>";
    // All three characters that could break a quoted attribute appear in this name: the opening
    // angle bracket, the ampersand and the double quote.
    QTest::newRow("name taken") << CmdCreator::docNameChecked(-1, QStringLiteral("a<b & \"c\""))
                                << "<command::doc_name_checked code=\"-1\" new_name=\"a&lt;b &amp; &quot;c&quot;\"/>";
    // The null name is expected as an empty attribute, not as a missing one.
    QTest::newRow("name empty") << CmdCreator::docNameChecked(-2, QString())
                                << "<command::doc_name_checked code=\"-2\" new_name=\"\"/>";
    QTest::newRow("path not found") << CmdCreator::docPathChecked(-1) << "<command::doc_path_checked path_id=\"-1\"/>";
    QTest::newRow("one version") << CmdCreator::lastVersionsForDiff(0, 0)
                                 << "<command::last_versions_for_diff first=\"0\" second=\"0\"/>";
    QTest::newRow("five versions") << CmdCreator::lastVersionsForDiff(4, 3)
                                   << "<command::last_versions_for_diff first=\"4\" second=\"3\"/>";

    // The id and the type are both 30 in the expected text, but they are separate values: the
    // first is set here, the second is what DocInfo::Building stands for. id_vid is not set and is
    // expected as 0.
    DocInfo building;
    building.id = 30;
    building.type = DocInfo::Building;
    building.name = QStringLiteral("Корпус <1>");
    building.desc = QStringLiteral("Описание");
    building.path = QStringLiteral("Объекты/Корпус 1");
    building.hist_params = QStringLiteral("1##a##b");
    building.hist_type = 3;
    building.hist_date = QStringLiteral("20240102030405");
    building.date_changed = QStringLiteral("20240102030405");
    building.building->region = QStringLiteral("Север");
    building.building->adress = QStringLiteral("ул. Лесная, 5");
    // The flag is written as 0, whereas the negative stage below is written as it stands.
    building.building->is_active = false;
    building.building->cur_stage = -1;
    building.building->year_start = QStringLiteral("2020");
    building.building->year_finish = QStringLiteral("2024");
    building.building->investor = QStringLiteral("Инвестор");
    building.building->customer = QStringLiteral("Заказчик");
    building.building->our_org = QStringLiteral("Мы");
    building.building->technadzor = QStringLiteral("Надзор");
    building.building->contractors = QStringLiteral("Подрядчики");
    building.building->designers = QStringLiteral("Проектировщики");
    QTest::newRow("building") << CmdCreator::editBuilding(building)
                              << "<command::edit_building id=\"30\" name=\"Корпус &lt;1>\" desc=\"Описание\" type=\"30\""
                                 " path=\"Объекты/Корпус 1\" id_vid=\"0\" hist_params=\"1##a##b\" hist_type=\"3\""
                                 " hist_date=\"20240102030405\" date_changed=\"20240102030405\" region=\"Север\""
                                 " adress=\"ул. Лесная, 5\" is_active=\"0\" cur_stage=\"-1\" year_start=\"2020\""
                                 " year_finish=\"2024\" investor=\"Инвестор\" customer=\"Заказчик\" our_org=\"Мы\""
                                 " technadzor=\"Надзор\" contractors=\"Подрядчики\" designers=\"Проектировщики\"/>";

    // Only a building right above the plan replaces object and region and
    // adds the address.
    QTest::newRow("plan under a building")
        << CmdCreator::editPlan(plan(40, 30), m_sources)
        << planMessage(40, "object=\"Корпус 1\" region=\"Север\" address=\"ул. Лесная, 5\"");
    // Plan 41 lies in folder 31, which lies in building 30. The search stops at the direct parent,
    // so the plan keeps its own object and region and has no address. The plan's own adress,
    // spelled with one d, is written in all three rows and is not replaced by the building's.
    QTest::newRow("plan in a folder of a building")
        << CmdCreator::editPlan(plan(41, 31), m_sources)
        << planMessage(41, "object=\"Свой объект\" region=\"Свой регион\"");
    // Parent -1 stands for no document in m_sources, and the outcome is the same as for the
    // folder.
    QTest::newRow("plan at the top")
        << CmdCreator::editPlan(plan(42, -1), m_sources)
        << planMessage(42, "object=\"Свой объект\" region=\"Свой регион\"");

    // m_sources holds two acts under this id, 10, yet the expected reply has no act_value
    // children: an edited estimate does not carry them.
    DocInfo estimate;
    estimate.id = 10;
    estimate.type = DocInfo::Estimate;
    estimate.name = QStringLiteral("Смета");
    estimate.desc = QStringLiteral("d");
    estimate.code = QStringLiteral("C-1");
    estimate.doc_sum = QStringLiteral("1 000.50");
    estimate.path = QStringLiteral("A/Смета");
    estimate.id_vid = 6;
    estimate.is_agree = -1;
    estimate.start_agree = true;
    estimate.stage_agree = 2;
    estimate.user_start_agree_id = 5;
    estimate.date_changed = QStringLiteral("20240301000000");
    estimate.smeta_indicators = QStringLiteral("ind");
    // The history attributes come from the arguments, not from the record: the list 0, old, new is
    // joined as 0##old##new, then follow the type 1 and the date. doc_sum is a string and passes
    // through unchanged, space included, unlike the act sums in the version rows.
    QTest::newRow("edited estimate")
        << CmdCreator::editDoc(estimate, {QStringLiteral("0"), QStringLiteral("old"), QStringLiteral("new")}, 1,
                               QStringLiteral("20240301000000"), m_sources)
        << "<command::edit_doc id=\"10\" name=\"Смета\" desc=\"d\" code=\"C-1\" doc_sum=\"1 000.50\" type=\"2\""
           " path=\"A/Смета\" id_vid=\"6\" is_agree=\"-1\" start_agree=\"1\" stage_agree=\"2\""
           " user_start_agree_id=\"5\" hist_params=\"0##old##new\" hist_type=\"1\" hist_date=\"20240301000000\""
           " date_changed=\"20240301000000\" smeta_indicators=\"ind\"/>";

    // The date and date_changed differ by one second, so that mixing up the two fields would be
    // noticed.
    ExpandedDocInfo version;
    version.id = 10;
    version.type = DocInfo::Estimate;
    version.version = 3;
    version.author = 5;
    version.version_date = QStringLiteral("20240302101010");
    version.date_changed = QStringLiteral("20240302101011");
    version.comment = QStringLiteral("правки");
    version.doc_sum = QStringLiteral("12.5");
    version.extension = QStringLiteral("xml");
    version.smeta_indicators = QStringLiteral("ind");
    // The acts are set on the record by hand here, while editDoc() in editDocChildren() is given
    // them just through m_sources.
    version.acts = m_sources.acts.value(10);
    QTest::newRow("version of an estimate, with its acts")
        << CmdCreator::versionAdded(&version, m_sources)
        << "<command::version_added doc_id=\"10\" ver=\"3\" date=\"20240302101010\" date_changed=\"20240302101011\""
           " comment=\"правки\" author_login=\"ivanov\" author_fio=\"Иванов И.И.\" author_profession=\"инженер\""
           " author_group=\"ПТО\" doc_sum=\"12.5\" type=\"2\" extension=\"xml\" smeta_indicators=\"ind\">"
           "<act_value act_no=\"1\" date_create=\"20240105\" period_begin=\"20240101\" period_end=\"20240131\""
           " sum=\"1\u00a0234.50\" smet_name=\"Смета 7\" smet_id=\"77\"/>"
           "<act_value act_no=\"2\" date_create=\"20240205\" period_begin=\"20240201\" period_end=\"20240229\""
           " sum=\"10.00\" smet_name=\"\" smet_id=\"0\"/>"
           "</command::version_added>";
    // The same record is changed and used again, which is fine because the previous row already
    // holds its finished text. The acts are still in it, but with type 1 none are expected. Author
    // 404 is in no cache, so the four author attributes are present and empty.
    version.type = 1;
    version.author = 404;
    QTest::newRow("version of a document, unknown author")
        << CmdCreator::versionAdded(&version, m_sources)
        << "<command::version_added doc_id=\"10\" ver=\"3\" date=\"20240302101010\" date_changed=\"20240302101011\""
           " comment=\"правки\" author_login=\"\" author_fio=\"\" author_profession=\"\" author_group=\"\""
           " doc_sum=\"12.5\" type=\"1\" extension=\"xml\" smeta_indicators=\"ind\"/>";
}

// Compares whole replies, so an attribute added to one of these answers has to be added to its
// expected text too.
void tst_DocumentReplies::treeReplies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
}

// The acts of a folder while they are shown, then the attribute values; an
// estimate keeps its acts to itself but carries its indicators.
void tst_DocumentReplies::editDocChildren_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("showFolderActs");
    QTest::addColumn<bool>("indicators");
    QTest::addColumn<QStringList>("children");

    // The record is given its values as 5, 2 and they are expected as 2, 5, so the children follow
    // the attribute id and not the order of insertion.
    const QStringList attrs{"attr_value attr_id=2", "attr_value attr_id=5"};
    // The type column holds plain numbers: 0 is a folder, 2 an estimate and 1 a document. With the
    // setting on, the folder's acts come ahead of its attribute values.
    QTest::newRow("folder, acts shown") << 0 << true << true
                                        << QStringList{"act_value act_no=1", "act_value act_no=2"} + attrs;
    QTest::newRow("folder, acts hidden") << 0 << false << true << attrs;
    // The setting is on and acts exist for id 10, so it is the type that keeps them out of this
    // reply.
    QTest::newRow("estimate") << 2 << true << true << attrs;
    // This is the one row that expects no smeta_indicators attribute; the folder rows do expect
    // it.
    QTest::newRow("document") << 1 << true << false << attrs;
}

void tst_DocumentReplies::editDocChildren()
{
    QFETCH(int, type);
    QFETCH(bool, showFolderActs);
    QFETCH(bool, indicators);
    QFETCH(QStringList, children);

    // The setting is shared by the whole process and is not restored afterwards. Each row sets the
    // value it needs, so the rows do not depend on their order.
    QVERIFY(ServerSettings::setShowFolderActs(showFolderActs));
    DocInfo record;
    record.id = 10;
    // QFETCH needs the exact type of the column, int, so the narrowing to the record's type
    // happens here.
    record.type = qint8(type);
    record.attr_values = {{5, QStringLiteral("b")}, {2, QStringLiteral("a")}};
    const QString text = CmdCreator::editDoc(record, {}, 0, QString(), m_sources);
    // Both attribute names are asked for at once. An act has just act_no and a value just attr_id,
    // so one list shows the two kinds and their order.
    QCOMPARE(::children(text, {"act_no", "attr_id"}), children);
    // The record leaves its indicators unset, so this tests whether the attribute is written at
    // all, even when empty.
    QCOMPARE(text.contains(QLatin1String("smeta_indicators=")), indicators);
}

// A null record must give an empty text and exactly one logged error. The capture has to exist
// before the call, or the message would be missed.
void tst_DocumentReplies::versionAddedWithoutRecord()
{
    LogCapture log;
    QCOMPARE(CmdCreator::versionAdded(nullptr, m_sources), QString());
    QCOMPARE(log.errorCount(QStringLiteral("invalid info!")), 1);
}

// The stream form: the root's own attributes come first, in order, then the
// record's; "path" occurs once.
void tst_DocumentReplies::streamReplies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("leading");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("children");

    // This one record, a Folder, is passed to all five create functions below. The root tag
    // therefore has to come from the function called and not from the record's type.
    DocInfo folder;
    folder.id = 50;
    folder.parent_id = 31;
    folder.type = DocInfo::Folder;
    folder.name = QStringLiteral("Новая & папка");
    folder.path = QStringLiteral("Корпус 1/Папка в корпусе/Новая & папка");
    folder.access = 7;
    // These are attribute values as read back from the XML, so the path is compared with its plain
    // ampersand.
    const QStringList recordStart{"id=50", "parent_id=31", "path=" + folder.path};
    QTest::newRow("folder") << CmdCreator::createFolder(folder, m_sources) << "command::create_folder"
                            << recordStart << folder.path << QStringList();
    // The agreement id 88 belongs to the root itself and is expected ahead of everything taken
    // from the record.
    QTest::newRow("document") << CmdCreator::createDoc(folder, 88, m_sources) << "command::create_doc"
                              << QStringList{"doc_agree_id=88"} + recordStart << folder.path << QStringList();
    QTest::newRow("building") << CmdCreator::createBuilding(folder, m_sources) << "command::create_building"
                              << recordStart << folder.path << QStringList();
    QTest::newRow("contract") << CmdCreator::createContract(folder, m_sources) << "command::create_contract"
                              << recordStart << folder.path << QStringList();
    QTest::newRow("link") << CmdCreator::createDocLink(folder, m_sources) << "command::create_doc_link"
                          << recordStart << folder.path << QStringList();

    DocInfo link;
    link.id = 60;
    link.type = DocInfo::Link;
    link.name = QStringLiteral("Ярлык");
    // This text must not reach the reply: the one path allowed there is that of the link's source,
    // folder.path.
    link.path = QStringLiteral("ignored");
    // The link owns its source through a unique_ptr, so it gets a copy, and folder stays usable
    // for the expected path below.
    link.src_info = std::make_unique<DocInfo>(folder);
    QTest::newRow("edited link") << CmdCreator::editDocLink(link, m_sources) << "command::edit_doc_link"
                                 << QStringList{"id=60", "name=Ярлык", "type=10"} << folder.path
                                 << QStringList{"src_info id=50"};
}

void tst_DocumentReplies::streamReplies()
{
    QFETCH(QString, text);
    QFETCH(QString, root);
    QFETCH(QStringList, leading);
    QFETCH(QString, path);
    QFETCH(QStringList, children);

    QVERIFY2(!stream(text).startsWith(QLatin1String("not")), qPrintable(text));
    QDomDocument read;
    QVERIFY(read.setContent(text, false));
    QCOMPARE(read.documentElement().tagName(), root);
    // Just the first attributes are compared, three or four depending on the row. What follows
    // them may change without failing this test.
    QCOMPARE(rootAttributes(text).mid(0, leading.size()), leading);
    // This counts in the raw text, so children are included: a path on both the root and src_info
    // would give 2. The leading space keeps longer names that end in path from being counted.
    QCOMPARE(text.count(QLatin1String(" path=")), 1);
    // The raw text holds the escaped form, so "Новая & папка" has to be looked for as "Новая &amp;
    // папка".
    QVERIFY(text.contains(QStringLiteral(" path=\"%1\"").arg(path.toHtmlEscaped())));
    QCOMPARE(::children(text, {"id"}), children);
}

QTEST_GUILESS_MAIN(tst_DocumentReplies)
#include "tst_documentreplies.moc"
