/*
 * Compares the XML of a document record with golden text, one data row per case, for both ways of
 * writing it: into a stream and into a DOM tree. The golden text is put together from shared
 * fragments, and the record and caches are filled with the values those fragments show, so a value
 * changed on one side must be changed on the other. The stream form is compared as text, where
 * attribute order counts, and the DOM form after both sides are made canonical. A last test checks
 * a default record against empty caches.
 */
#include "records/docinfo.h"
#include "serversettings.h"

#include "recordtesthelpers.h"
#include "testprogramdir.h"

#include <QtTest>

namespace {

// The pieces of the golden elements, written out as the writers emit them.
QString head(int id, int type, const QString& curVer)
{
    // The arguments fill %1, %2 and %3 in turn: head(5, 2, "3") gives id="5", type="2" and
    // cur_ver="3". An empty curVer drops the attribute together with its leading space, which sits
    // in the inserted text.
    return QStringLiteral(R"(id="%1" parent_id="4" path="Объекты/Дом" type="%2" name="Смета 1"
        date="20240102030405" date_changed="20240203040506" access="3" parent_perm="1"
        owner_id="7" owner_parent_id="2" owner_type="0" owner_login="ivanov"
        owner_fio="Иванов И.И." owner_profession="инженер" owner_group="ПТО"
        extension="xml"%3 dvk_checking_available="0" conclusion_tab_available="1" is_agree="1"
        start_agree="0" stage_agree="-1" user_start_agree_id="-1" empl_id="0"
        smeta_indicators="" info_widgets_state="")")
        .arg(id)
        .arg(type)
        .arg(curVer.isEmpty() ? QString() : QStringLiteral(R"( cur_ver="%1")").arg(curVer));
}

const char* const State = R"(desc="описание" status="12" status_date="20240105"
    status_date_finish="20240110" status_comment="")";

// Expected in the estimate golden alone. sample() sets these fields for the other types as well,
// so their rows fail if the writer lets the group through.
const char* const EstimateGroup = R"(id_vid="3" cumul_statement_id="40"
    cumul_statement_connect_doc_id="41" cumul_statement_connect_vers="2" is_show_changes_cs="1")";

// The responsible (id 0) is not in the users cache: the empty record.
const char* const People = R"(checker_id="8" checker_login="petrov" checker_fio="Петров"
    checker_profession="сметчик" checker_group="ПТО" checker_type="0" checker_parent_id="2"
    responsible_id="0" responsible_login="" responsible_fio="" responsible_profession=""
    responsible_group="" responsible_type="-1" responsible_parent_id="0")";

const char* const Code = R"(code="K-1" doc_sum="1500.5")";

// sample() does not touch is_active, so the 1 here is a value the record gives by itself.
const char* const Building = R"(region="Юг" adress="пр. Мира, 5" is_active="1" cur_stage="2"
    year_start="2020" year_finish="2025" investor="инвестор" customer="заказчик" our_org="мы"
    technadzor="надзор" build_state="1" contractors="подрядчики" designers="проектировщики")";

// These values belong to document 1 in the caches. The record's own building has the region "Юг",
// so "Север" here shows which source was used.
const char* const BuildingAbove = R"(object="Дом" address="ул. Ленина, 1" region="Север")";

// Zero and unset values keep their attributes: cost_plan 0 comes out as "0", and finish_date_fact,
// which sample() leaves unset, as an empty string.
const char* const Plan = R"(header="График" cur_stage="1" plan_version="2" fact_version="1"
    complited="12.5" percent_fact="40" percent_plan="50" cost_dog="1500" cost_plan="0"
    rent_plan="0.1" rent_dog="2.25" contractors="ООО" start_date_fact="20240201"
    start_date_plan="20240101" finish_date_fact="" finish_date_plan="20241231"
    prognosis_date="20250115" plan_state="3")";

// Attribute 7 was set before 3; they come out in ascending id.
const char* const AttrValues = R"(<attr_value attr_id="3" value="три"/>
    <attr_value attr_id="7" value="семь"/>)";

// The record's own smet_name is not written: the name comes from the cache.
QString act()
{
    // The sum 1234.5 is expected with two decimals and U+00A0 after the thousands. That character
    // is joined on separately, since inside a literal it would look like a plain space.
    return QStringLiteral(R"(<act_value act_no="1" date_create="20240110" period_begin="20240101"
        period_end="20240131" sum="1)")
        + QChar(0x00A0)
        + QStringLiteral(R"(234.50" smet_name="Смета 1" smet_id="5"/>)");
}

// The second approver was removed from the users cache.
const char* const Reconcilements = R"(<reconc_info user_id="8" user_parent_id="2" user_type="0"
    user_login="petrov" user_fio="Петров" user_profession="сметчик" user_group="ПТО" result="1"
    comment="ок" date="20240120"/>
    <reconc_info user_id="0" user_parent_id="0" user_type="-1" user_login="" user_fio=""
    user_profession="" user_group="" result="0" comment="" date=""/>)";

// QString::arg replaces each occurrence of its marker, so one id fills three places:
// statementRow(2) has id="2", col_number_main="2" and name_works="Работы 2". row() must set the
// same three fields from its id.
QString statementRow(int id)
{
    return QStringLiteral(R"(<cumul_statement id="%1" smet_id="5" doc_id="0" version="0" type="1"
        project_item_id="0" project_item_vers="0" type_version="-1" col_number_main="%1"
        col_number_secondary="0" name_invest="" name_works="Работы %1" num_task=""
        date_assignment="" grounding="" project_estimate_number="" project_estimate_cost=""
        project_number_points="0" project_date_issue="" date_get_paper="" date_get_electr=""
        conclusion="" state_num_date="" state_date_get="" norm_est_number=""
        norm_number_points="0" norm_estimate_cost="" norm_mat_cost="" norm_date_issue=""
        contr_est_number="" contr_contract_number="" contr_estimate_cost=""
        contr_date_ref_agree="" contr_date_agree="" contr_date_issue="" contr_tender_coeff=""
        executor="" manager="" contractor="" designer="" design_organize="" constructor=""
        remarks="" is_show="0"/>)")
        .arg(id);
}

// Attributes are joined by one space and children by nothing, in the order given; without children
// the tag closes itself. The link row with a source searches for the exact opening written here,
// so a change to it also affects that replacement.
QString element(const QStringList& attributes, const QStringList& children = {})
{
    QString text = QStringLiteral("<doc ") + attributes.join(QLatin1Char(' '));
    if (children.isEmpty())
        return text + QStringLiteral("/>");
    return text + QStringLiteral(">") + children.join(QString()) + QStringLiteral("</doc>");
}

QSharedPointer<CumulStatementInfo> row(int id)
{
    // The second argument is a custom deleter: QSharedPointer calls sharedDelete when the last
    // reference goes, instead of a plain delete.
    QSharedPointer<CumulStatementInfo> r(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    r->id = id;
    r->smet_id = 5;
    r->type = CumulStatementInfo::Project;
    r->type_version = -1;
    r->col_number_main = qint16(id);
    r->name_works = QStringLiteral("Работы %1").arg(id);
    return r;
}

// One record whose every written field has a value that shows in the output.
DocInfo sample(int type)
{
    // The same fields are filled whatever the type, so a group that a golden element lacks was
    // left out by the writer, not missing from the input.
    DocInfo d;
    d.id = 5;
    d.parent_id = 4;
    d.path = "Объекты/Дом";
    d.type = qint8(type);
    d.name = "Смета 1";
    d.date = "20240102030405";
    d.date_changed = "20240203040506";
    d.access = 3;
    // Just the id is stored here; the login, name, profession and group of the owner come from
    // user 7 in the caches.
    d.owner = 7;
    d.extension = "xml";
    d.desc = "описание";
    d.status = 12;
    d.status_date = "20240105";
    d.status_date_finish = "20240110";
    d.id_vid = 3;
    d.cumul_statement_id = 40;
    d.cumul_statement_connect_doc_id = 41;
    d.cumul_statement_connect_vers = 2;
    d.is_show_changes_cs = true;
    d.checker_id = 8;
    d.code = "K-1";
    d.doc_sum = "1500.5";
    d.attr_values.insert(7, "семь");
    d.attr_values.insert(3, "три");
    // Never written.
    d.password = "secret";
    d.status_date_stored = "19990101";
    d.rows = 10;
    d.hist_type = 4;
    d.hist_params = "params";
    d.hist_date = "20240101";
    d.bread_crumbs = {{0, "Дом"}};
    d.bread_crumb_ids = {4};

    d.building->region = "Юг";
    d.building->adress = "пр. Мира, 5";
    d.building->cur_stage = 2;
    d.building->year_start = "2020";
    d.building->year_finish = "2025";
    d.building->investor = "инвестор";
    d.building->customer = "заказчик";
    d.building->our_org = "мы";
    d.building->technadzor = "надзор";
    d.building->build_state = 1;
    d.building->contractors = "подрядчики";
    d.building->designers = "проектировщики";

    d.plan->header = "График";
    d.plan->cur_stage = 1;
    d.plan->plan_version = 2;
    d.plan->fact_version = 1;
    d.plan->complited = 12.5;
    d.plan->percent_fact = "40";
    d.plan->percent_plan = "50";
    d.plan->cost_dog = 1500;
    d.plan->cost_plan = 0;
    d.plan->rent_plan = 0.1;
    d.plan->rent_dog = 2.25;
    d.plan->contractors = "ООО";
    d.plan->start_date_fact = "20240201";
    d.plan->start_date_plan = "20240101";
    d.plan->finish_date_plan = "20241231";
    d.plan->prognosis_date = "20250115";
    d.plan->plan_state = 3;
    // A plan's object and region are expected from the building above it, and are absent when
    // there is none, so this text must not show up in either case.
    d.plan->object = "не пишется";
    d.plan->region = "не пишется";
    return d;
}

void fillCaches(FakeRecordSources& caches)
{
    caches.addUser(7, 2, 0, "ivanov", "Иванов И.И.", "инженер", "ПТО");
    caches.addUser(8, 2, 0, "petrov", "Петров", "сметчик", "ПТО");
    caches.addUser(2, 1, 1, "ПТО");
    // Gives document 5 cur_ver="3". Document 6 has no entry, which is why the source of the link
    // is expected with cur_ver="1".
    caches.lastVersions.insert(5, 3);
    const DocActInfo act(1, "20240110", "20240101", "20240131", 1234.5, "своё имя", 5);
    caches.acts.insert(5, {act});
    // For the link's source, which has id 6. The act still carries smet_id 5, so its smet_name is
    // that of document 5.
    caches.acts.insert(6, {act});
    // Parent ids run from 5 to 4 to 1, so the building is two steps above the record and a folder
    // has to be passed to reach it.
    caches.addDocument(1, -1, DocInfo::Building, "Дом");
    caches.documents[1].building->adress = "ул. Ленина, 1";
    caches.documents[1].building->region = "Север";
    caches.addDocument(4, 1, DocInfo::Folder, "Планы");
    caches.addDocument(5, 4, DocInfo::Estimate, "Смета 1");
    ReconcilementInfo agreed;
    agreed.user_id = 8;
    agreed.result = ReconcilementInfo::Agreed;
    agreed.comment = "ок";
    agreed.date = QDate(2024, 1, 20);
    ReconcilementInfo removedUser;
    // No user 50 is added above, and result and date keep their defaults, so this entry comes out
    // with user_id 0, user_type -1 and empty text.
    removedUser.user_id = 50;
    caches.reconcilements.insert(5, {agreed, removedUser});
}

// What a row changes besides the type; kinds() applies it to the settings, the caches or the
// record. Rows store it as int, which Qt Test can hold without the enum being registered.
enum Variant { Plain, ActsHidden, NoBuilding, LinkWithSource };

} // namespace

class TestDocInfoXml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void kinds_data();
    void kinds();
    void unknownUsersGiveEmptyRecords();

private:
    // Held by the test object, so the directory made in initTestCase() lasts through the rows.
    std::unique_ptr<TestProgramDir> m_programDir;
};

void TestDocInfoXml::initTestCase()
{
    m_programDir = std::make_unique<TestProgramDir>();
    ServerSettings::loadCachedSettings();
}

void TestDocInfoXml::kinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("golden");
    QTest::addColumn<QString>("domGolden"); // empty: as the stream form

    const QString estimate = element(
        {head(5, 2, "3"), State, EstimateGroup, People, Code}, {AttrValues, act()});

    // Folders have no cur_ver or code, and their acts depend on the setting that kinds() switches
    // by variant.
    QTest::newRow("0 folder, folder acts shown")
        << 0 << int(Plain) << element({head(5, 0, ""), State, People}, {AttrValues, act()})
        << QString();
    QTest::newRow("0 folder, folder acts hidden")
        << 0 << int(ActsHidden) << element({head(5, 0, ""), State, People}, {AttrValues})
        << QString();
    QTest::newRow("2 estimate") << 2 << int(Plain) << estimate << QString();
    // Document 1 supplies object, address and region. The next row uses the same record but turns
    // document 1 into a folder, and the three attributes go.
    QTest::newRow("5 plan under a building")
        << 5 << int(Plain)
        << element({head(5, 5, "3"), State, People, Code, BuildingAbove, Plan}, {AttrValues})
        << QString();
    QTest::newRow("5 plan without a building above")
        << 5 << int(NoBuilding)
        << element({head(5, 5, "3"), State, People, Code, Plan}, {AttrValues}) << QString();
    // Neither code nor attribute values are written for this type, though the record has both.
    QTest::newRow("8") << 8 << int(Plain) << element({head(5, 8, "3"), State, People})
                       << QString();
    // Without a source the link is nothing but the head attributes; status and people are left
    // out.
    QTest::newRow("10 link without source")
        << 10 << int(Plain) << element({head(5, 10, "")}) << QString();
    QString source = estimate;
    // The tag name is part of the pattern, so the smet_id="5" of the act inside is left alone.
    source.replace(QStringLiteral("<doc id=\"5\""), QStringLiteral("<src_info id=\"6\""));
    source.replace(QStringLiteral("cur_ver=\"3\""), QStringLiteral("cur_ver=\"1\""));
    source.replace(QStringLiteral("</doc>"), QStringLiteral("</src_info>"));
    QTest::newRow("10 link to an estimate")
        << 10 << int(LinkWithSource) << element({head(5, 10, "")}, {source}) << QString();
    // The two writers differ here: the stream form carries the approvals and the DOM form does
    // not, so this is the one row with a domGolden of its own.
    QTest::newRow("11 conclusion")
        << 11 << int(Plain)
        << element({head(5, 11, "3"), State, People, Code}, {AttrValues, Reconcilements})
        << element({head(5, 11, "3"), State, People, Code}, {AttrValues});
    QTest::newRow("30 building")
        << 30 << int(Plain)
        << element({head(5, 30, "3"), State, People, Code, Building}, {AttrValues}) << QString();
    QTest::newRow("35 cumulative statement")
        << 35 << int(Plain)
        << element({head(5, 35, "3"), State, People, Code},
                   {statementRow(1), statementRow(2), AttrValues})
        << QString();
    QTest::newRow("1 any other kind")
        << 1 << int(Plain) << element({head(5, 1, "3"), State, People, Code}, {AttrValues})
        << QString();
}

void TestDocInfoXml::kinds()
{
    QFETCH(int, type);
    QFETCH(int, variant);
    QFETCH(QString, golden);
    QFETCH(QString, domGolden);

    // Built anew for each row, since the NoBuilding variant alters document 1.
    FakeRecordSources caches;
    fillCaches(caches);
    // Set on each row and not just for ActsHidden, because the setting belongs to ServerSettings
    // and would otherwise carry over from the row before.
    QVERIFY(ServerSettings::setShowFolderActs(variant != ActsHidden));
    if (variant == NoBuilding)
        caches.documents[1].type = DocInfo::Folder;

    DocInfo record = sample(type);
    if (type == DocInfo::CumulativeStatement)
        record.cumul_statement_rows = {row(1), row(2)};
    if (variant == LinkWithSource) {
        record.src_info = std::make_unique<DocInfo>(sample(DocInfo::Estimate));
        // An id other than the link's shows that the version and acts are looked up by the
        // source's own id.
        record.src_info->id = 6;
    }

    const QString stream = streamXml([&](QXmlStreamWriter& w) { record.writeXml(w, caches); });
    QCOMPARE(stream, oneLine(golden));

    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("doc"));
    document.appendChild(root);
    record.toXml(root, document, caches);
    QCOMPARE(canonicalXml(root), canonicalXml(oneLine(domGolden.isEmpty() ? golden : domGolden)));
}

void TestDocInfoXml::unknownUsersGiveEmptyRecords()
{
    const FakeRecordSources noUsers;
    DocInfo record;
    // Type 1 is one of the kinds that write the three people and cur_ver.
    record.type = 1;
    const QString stream = streamXml([&](QXmlStreamWriter& w) { record.writeXml(w, noUsers); });
    QDomDocument document;
    QVERIFY(document.setContent(stream));
    const QDomElement root = document.documentElement();
    for (const char* who : {"owner", "checker", "responsible"}) {
        const QString prefix = QLatin1String(who);
        QCOMPARE(root.attribute(prefix + "_id"), QStringLiteral("0"));
        QCOMPARE(root.attribute(prefix + "_parent_id"), QStringLiteral("0"));
        QCOMPARE(root.attribute(prefix + "_type"), QStringLiteral("-1"));
        // QDomElement::attribute() gives an empty string for a missing attribute too, so presence
        // is checked separately.
        QVERIFY(root.hasAttribute(prefix + "_login") && root.attribute(prefix + "_login").isEmpty());
    }
    // No version yet counts as the first.
    QCOMPARE(root.attribute("cur_ver"), QStringLiteral("1"));
}

// Runs under QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestDocInfoXml)
#include "tst_docinfoxml.moc"
