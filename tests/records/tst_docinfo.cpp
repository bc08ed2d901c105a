/*
 * Checks the defaults of document records, the independence of their copies, and the search for
 * the building above a document. fullRecord() and linkOfLink() build the inputs;
 * compareAllFields() then judges equal values, while sharesNoRow() judges that two records hold
 * separate row objects. A copy has to pass both, since a shared pointer copied as it stands would
 * give equal values and still tie the records together. A new field has to be added to both
 * fullRecord() and compareAllFields(), or the copy tests will not notice its loss. The building
 * search runs on a small tree of cached documents, including a broken chain and a loop.
 */
#include "records/docinfo.h"

#include "recordtesthelpers.h"

#include <QtTest>

namespace {

// The id is also part of name_works, so row 90 reads "работы 90" and a test can tell from the text
// which row it holds.
QSharedPointer<CumulStatementInfo> statementRow(qint64 id)
{
    // The pointer is given sharedDelete as its deleter, which runs in place of a plain delete when
    // the last holder lets go of the row.
    QSharedPointer<CumulStatementInfo> row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    row->id = id;
    row->smet_id = 35;
    row->name_works = QStringLiteral("работы %1").arg(id);
    return row;
}

// Ids run from 1 to count, so 3 gives rows 1, 2 and 3, and 0 gives an empty list. The tests rely
// on this numbering when they check row order.
QList<QSharedPointer<CumulStatementInfo>> statementRows(int count)
{
    QList<QSharedPointer<CumulStatementInfo>> rows;
    for (int i = 1; i <= count; ++i)
        rows << statementRow(i);
    return rows;
}

// A link (5) to an estimate (6) that is itself a link to a document (7): the
// deepest case the copies have to follow.
DocInfo linkOfLink()
{
    DocInfo link;
    link.id = 5;
    link.type = DocInfo::Link;
    link.name = QStringLiteral("ссылка");
    // src_info is a unique_ptr, so each record owns its source alone and a copy has to create a
    // new source at each level.
    link.src_info = std::make_unique<DocInfo>();
    link.src_info->id = 6;
    link.src_info->type = DocInfo::Link;
    link.src_info->src_info = std::make_unique<DocInfo>();
    link.src_info->src_info->id = 7;
    link.src_info->src_info->name = QStringLiteral("исходный");
    // The deepest record gets a row of its own, so the tests can see whether a copy also
    // duplicates rows two levels down.
    link.src_info->src_info->cumul_statement = statementRow(70);
    return link;
}

// Every field away from its default, so a copy that drops one shows it.
DocInfo fullRecord()
{
    DocInfo d;
    // The fields from here to cumul_statement_connect_vers take the values 11 to 24, each used
    // once, so a copy that mixes up two of them fails as well as one that drops a value.
    d.id = 11;
    d.parent_id = 12;
    d.owner = 13;
    d.checker_id = 14;
    d.status = 15;
    d.id_vid = 16;
    d.cumul_statement_id = 17;
    d.cumul_statement_connect_doc_id = 18;
    d.user_start_agree_id = 19;
    d.empl_id = 20;
    d.responsible_id = 21;
    d.stage_agree = 22;
    d.rows = 23;
    d.cumul_statement_connect_vers = 24;
    d.type = 2;
    d.access = 7;
    // The flags are set against their defaults: is_agree starts at 1, and parent_perm and
    // conclusion_tab_available start as true.
    d.is_agree = 0;
    d.hist_type = 5;
    d.parent_perm = false;
    d.dvk_checking_available = true;
    d.conclusion_tab_available = false;
    d.start_agree = true;
    d.is_show_changes_cs = true;
    const QStringList texts{"name", "extension", "code", "date", "desc", "path",
                            "status_date_stored", "date_changed", "password", "status_date",
                            "status_date_finish", "status_comment", "doc_sum", "hist_params",
                            "hist_date", "smeta_indicators", "info_widgets_state"};
    // Entry i here receives text i from the list above. The loop runs to texts.size(), so both
    // lists need the same length and order. Each field gets its own name as text, which makes a
    // mix-up readable in the failure message.
    QString* fields[] = {&d.name, &d.extension, &d.code, &d.date, &d.desc, &d.path,
                         &d.status_date_stored, &d.date_changed, &d.password, &d.status_date,
                         &d.status_date_finish, &d.status_comment, &d.doc_sum, &d.hist_params,
                         &d.hist_date, &d.smeta_indicators, &d.info_widgets_state};
    for (int i = 0; i < texts.size(); ++i)
        *fields[i] = texts.at(i) + QStringLiteral(" текст");
    d.attr_values = {{3, "три"}, {7, "семь"}};
    d.cumul_statement = statementRow(90);
    d.cumul_statement_rows = statementRows(2);
    // Writing through building and plan creates these parts, which otherwise do not exist;
    // partsOnlyWhereWritten() depends on this record having them.
    d.building->cur_stage = 2;
    d.building->is_active = false;
    d.building->build_state = 3;
    d.building->region = "регион";
    d.building->designers = "проектировщики";
    d.plan->complited = 12.5;
    d.plan->plan_version = 4;
    d.plan->plan_state = 2;
    d.plan->prognosis_date = "20250101";
    d.bread_crumbs = {{0, "Дом"}, {1, "Объекты"}};
    d.bread_crumb_ids = {12, 1};
    return d;
}

// A failing QCOMPARE returns from this helper only: the test is marked as failed, but the caller
// goes on with its next line. src_info is not compared here; the link tests check it themselves.
void compareAllFields(const DocInfo& a, const DocInfo& b)
{
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.parent_id, b.parent_id);
    QCOMPARE(a.owner, b.owner);
    QCOMPARE(a.checker_id, b.checker_id);
    QCOMPARE(a.status, b.status);
    QCOMPARE(a.id_vid, b.id_vid);
    QCOMPARE(a.cumul_statement_id, b.cumul_statement_id);
    QCOMPARE(a.cumul_statement_connect_doc_id, b.cumul_statement_connect_doc_id);
    QCOMPARE(a.user_start_agree_id, b.user_start_agree_id);
    QCOMPARE(a.empl_id, b.empl_id);
    QCOMPARE(a.responsible_id, b.responsible_id);
    QCOMPARE(a.stage_agree, b.stage_agree);
    QCOMPARE(a.rows, b.rows);
    QCOMPARE(a.cumul_statement_connect_vers, b.cumul_statement_connect_vers);
    QCOMPARE(a.type, b.type);
    QCOMPARE(a.access, b.access);
    QCOMPARE(a.is_agree, b.is_agree);
    QCOMPARE(a.hist_type, b.hist_type);
    QCOMPARE(a.parent_perm, b.parent_perm);
    QCOMPARE(a.dvk_checking_available, b.dvk_checking_available);
    QCOMPARE(a.conclusion_tab_available, b.conclusion_tab_available);
    QCOMPARE(a.start_agree, b.start_agree);
    QCOMPARE(a.is_show_changes_cs, b.is_show_changes_cs);
    const QList<QString> textsA{a.name, a.extension, a.code, a.date, a.desc, a.path,
                                a.status_date_stored, a.date_changed, a.password, a.status_date,
                                a.status_date_finish, a.status_comment, a.doc_sum, a.hist_params,
                                a.hist_date, a.smeta_indicators, a.info_widgets_state};
    // Has to list the fields in the same order as textsA, because the two lists are compared
    // position by position.
    const QList<QString> textsB{b.name, b.extension, b.code, b.date, b.desc, b.path,
                                b.status_date_stored, b.date_changed, b.password, b.status_date,
                                b.status_date_finish, b.status_comment, b.doc_sum, b.hist_params,
                                b.hist_date, b.smeta_indicators, b.info_widgets_state};
    QCOMPARE(textsA, textsB);
    QCOMPARE(a.attr_values, b.attr_values);
    // Presence is compared first, so that a set pointer in a means one in b as well before both
    // are dereferenced.
    QCOMPARE(bool(a.cumul_statement), bool(b.cumul_statement));
    // Compares the rows by value, since a correct copy holds a different object and the pointers
    // must not be equal.
    if (a.cumul_statement)
        QVERIFY(*a.cumul_statement == *b.cumul_statement);
    // Equal sizes are required before the loop, which uses a's size to index into b.
    QCOMPARE(a.cumul_statement_rows.size(), b.cumul_statement_rows.size());
    for (int i = 0; i < a.cumul_statement_rows.size(); ++i)
        QVERIFY(*a.cumul_statement_rows.at(i) == *b.cumul_statement_rows.at(i));
    QCOMPARE(a.building->cur_stage, b.building->cur_stage);
    QCOMPARE(a.building->is_active, b.building->is_active);
    QCOMPARE(a.building->build_state, b.building->build_state);
    QCOMPARE(a.building->region, b.building->region);
    QCOMPARE(a.building->designers, b.building->designers);
    QCOMPARE(a.plan->complited, b.plan->complited);
    QCOMPARE(a.plan->plan_version, b.plan->plan_version);
    QCOMPARE(a.plan->plan_state, b.plan->plan_state);
    QCOMPARE(a.plan->prognosis_date, b.plan->prognosis_date);
    QCOMPARE(a.bread_crumbs, b.bread_crumbs);
    QCOMPARE(a.bread_crumb_ids, b.bread_crumb_ids);
}

// No row object of one list is held by the other.
bool sharesNoRow(const DocInfo& a, const DocInfo& b)
{
    // Compares addresses, not contents, and each row against each row of the other list, so a
    // shared row is found even at a different position.
    for (const auto& row : a.cumul_statement_rows) {
        for (const auto& other : b.cumul_statement_rows) {
            if (row.data() == other.data())
                return false;
        }
    }
    // Two records without a statement row share nothing. Without the null test their equal null
    // pointers would count as a shared row.
    return !a.cumul_statement || a.cumul_statement.data() != b.cumul_statement.data();
}

} // namespace

class TestDocInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaultRecord();
    void subclassDefaults();
    void copyKeepsEveryField();
    void copyIsIndependent();
    void partsOnlyWhereWritten();
    void copyOfLinkFollowsTwoLevels();
    void assignment_data();
    void assignment();
    void selfAssignmentChangesNothing();
    void assignFromOwnSource();
    void subclassCopies();
    void findBuilding_data();
    void findBuilding();
};

void TestDocInfo::defaultRecord()
{
    const DocInfo d;
    // QCOMPARE wants both arguments of one type, hence qint64(...) around the ids and int(...)
    // around the other numeric fields.
    QCOMPARE(d.id, qint64(0));
    // -1 stands for no parent, the same value the top documents get in findBuilding().
    QCOMPARE(d.parent_id, qint64(-1));
    QCOMPARE(int(d.type), -1);
    QCOMPARE(d.user_start_agree_id, qint64(-1));
    QCOMPARE(int(d.stage_agree), -1);
    QCOMPARE(int(d.is_agree), 1);
    QCOMPARE(int(d.access), 0);
    QVERIFY(d.parent_perm);
    QVERIFY(d.conclusion_tab_available);
    QVERIFY(!d.dvk_checking_available && !d.start_agree && !d.is_show_changes_cs);
    // These seven texts start empty but not null, and the ten in the next loop start null.
    // QString's == treats the two as equal, so the difference has to be checked with isNull().
    for (const QString& text : {d.path, d.status_comment, d.doc_sum, d.hist_params, d.hist_date,
                                d.smeta_indicators, d.info_widgets_state}) {
        QVERIFY(text.isEmpty());
        QVERIFY(!text.isNull());
    }
    for (const QString& text : {d.name, d.extension, d.code, d.date, d.desc, d.status_date_stored,
                                d.date_changed, d.password, d.status_date, d.status_date_finish})
        QVERIFY(text.isNull());
    QVERIFY(!d.src_info && !d.cumul_statement && d.cumul_statement_rows.isEmpty());
    QCOMPARE(int(d.building->cur_stage), -1);
    QVERIFY(d.building->is_active);
    QVERIFY(d.building->region.isNull());
    QCOMPARE(int(d.plan->plan_version), -1);
    QCOMPARE(int(d.plan->fact_version), -1);
    QCOMPARE(int(d.plan->cur_stage), -1);
    QCOMPARE(d.plan->cost_dog, 0.0);
    QVERIFY(d.plan->header.isNull());
}

void TestDocInfo::subclassDefaults()
{
    const ExpandedDocInfo expanded;
    QCOMPARE(expanded.version, 0);
    QCOMPARE(expanded.author, qint64(0));
    QVERIFY(expanded.version_date.isNull() && expanded.comment.isNull());
    QVERIFY(expanded.acts.isEmpty());
    // The subclass constructor must still leave the base fields at the DocInfo defaults.
    QCOMPARE(expanded.parent_id, qint64(-1));

    const AgreeDocInfo agree;
    QCOMPARE(agree.user_id, qint64(0));
    QCOMPARE(agree.user_id_set_ecp, qint64(0));
    QCOMPARE(int(agree.stage), 0);
    QCOMPARE(int(agree.num_in_stage), 0);
    // An agreement record starts at version 1, while an ExpandedDocInfo starts at 0.
    QCOMPARE(int(agree.version), 1);
    QCOMPARE(int(agree.res_agree), 0);
    QVERIFY(agree.comments.isNull() && agree.ecp.isNull());
}

void TestDocInfo::copyKeepsEveryField()
{
    const DocInfo original = fullRecord();
    const DocInfo copy(original);
    compareAllFields(copy, original);

    // Assignment is checked apart from the copy constructor, since either of them could drop a
    // field that the other keeps.
    DocInfo assigned;
    assigned = original;
    compareAllFields(assigned, original);
}

void TestDocInfo::copyIsIndependent()
{
    DocInfo original = fullRecord();
    const DocInfo copy(original);
    QVERIFY(sharesNoRow(copy, original));

    // Changes one value of each kind: the single row, a row in the list, a map entry and a plain
    // list. Copying a list of shared pointers as it stands would leave both records pointing at
    // the same rows, and "изменено" would then show up in the copy.
    original.cumul_statement->name_works = "изменено";
    original.cumul_statement_rows.first()->name_works = "изменено";
    original.attr_values[3] = "изменено";
    original.bread_crumb_ids << 99;
    QCOMPARE(copy.cumul_statement->name_works, QStringLiteral("работы 90"));
    QCOMPARE(copy.cumul_statement_rows.first()->name_works, QStringLiteral("работы 1"));
    QCOMPARE(copy.attr_values.value(3), QStringLiteral("три"));
    QCOMPARE(copy.bread_crumb_ids, QList<qint64>({12, 1}));
}

// The building and plan parts of a record are made only when written; a
// record reads the same with or without them, and copies and assignments
// carry, share and drop them like the rest of the record.
void TestDocInfo::partsOnlyWhereWritten()
{
    DocInfo plain;
    plain.type = DocInfo::Document;
    // The reads go through a const reference, and the isMade() check below them requires that such
    // a read creates neither part.
    const DocInfo& reader = plain;
    QCOMPARE(reader.building->region, QString());
    QCOMPARE(int(reader.plan->plan_version), -1);
    QVERIFY(!plain.building.isMade() && !plain.plan.isMade());
    const DocInfo plainCopy(plain);
    // Copying must not create the parts either, so a plain record stays without them however often
    // it is copied.
    QVERIFY(!plainCopy.building.isMade() && !plainCopy.plan.isMade());

    DocInfo building = fullRecord();
    QVERIFY(building.building.isMade());
    const DocInfo copy(building);
    // These writes come after the copy was taken. The copy has to keep "регион" and version 4
    // while the original moves on to its new values.
    building.building->region = "изменено";
    building.plan->plan_version = 9;
    QCOMPARE(copy.building->region, QStringLiteral("регион"));
    QCOMPARE(int(copy.plan->plan_version), 4);

    // Assigning a record without parts over one with them leaves the
    // defaults, as assigning a default part did.
    DocInfo assigned = fullRecord();
    assigned = plainCopy;
    QCOMPARE(assigned.building->region, QString());
    QCOMPARE(int(assigned.building->cur_stage), -1);
    QCOMPARE(int(assigned.plan->plan_version), -1);
    QVERIFY(assigned.plan->prognosis_date.isNull());

    DocInfo moved = fullRecord();
    DocInfo target;
    // Only the target is looked at afterwards; nothing here depends on what the moved-from record
    // still holds.
    target = std::move(moved);
    QCOMPARE(target.building->region, QStringLiteral("регион"));

    // A whole part assigned at once.
    DocBuildingInfo values;
    values.region = "Регион";
    values.cur_stage = 3;
    plain.building = values;
    QCOMPARE(plain.building->region, QStringLiteral("Регион"));
    QCOMPARE(int(plain.building->cur_stage), 3);
    // plainCopy was taken from plain before this assignment, so giving plain a building must not
    // give one to the copy.
    QVERIFY(!plainCopy.building.isMade());
}

void TestDocInfo::copyOfLinkFollowsTwoLevels()
{
    auto original = std::make_unique<DocInfo>(linkOfLink());
    // Plain pointers into the original, valid only until original.reset() below. They are used
    // just to show that the copy holds different objects.
    const DocInfo* source = original->src_info.get();
    const DocInfo* sourceOfSource = source->src_info.get();

    auto copy = std::make_unique<DocInfo>(*original);
    QVERIFY(copy->src_info && copy->src_info->src_info);
    QVERIFY(copy->src_info.get() != source);
    QVERIFY(copy->src_info->src_info.get() != sourceOfSource);
    QCOMPARE(copy->src_info->src_info->name, QStringLiteral("исходный"));
    // The row at the deepest level must be a new object too, not a second holder of the same one.
    QVERIFY(copy->src_info->src_info->cumul_statement.data()
            != sourceOfSource->cumul_statement.data());

    // Deleting the copy leaves the original's sources intact, and back.
    copy.reset();
    QCOMPARE(original->src_info->src_info->name, QStringLiteral("исходный"));
    copy = std::make_unique<DocInfo>(*original);
    original.reset();
    // The original is gone by now, so these reads succeed only if the copy owns the whole chain,
    // down to row 70 of document 7.
    QCOMPARE(copy->src_info->id, qint64(6));
    QCOMPARE(copy->src_info->src_info->cumul_statement->id, qint64(70));
}

// Each row exercises one part of the record: the single statement row, the row list or the link
// source. The cases cover a part that the target loses, gains or has replaced, as these are the
// points where old objects are released.
void TestDocInfo::assignment_data()
{
    QTest::addColumn<bool>("targetHasStatement");
    QTest::addColumn<bool>("sourceHasStatement");
    QTest::addColumn<int>("targetRows");
    QTest::addColumn<int>("sourceRows");
    QTest::addColumn<bool>("targetHasSource");
    QTest::addColumn<bool>("sourceHasSource");

    QTest::newRow("statement row dropped") << true << false << 0 << 0 << false << false;
    QTest::newRow("statement row taken") << false << true << 0 << 0 << false << false;
    QTest::newRow("two rows become three") << false << false << 2 << 3 << false << false;
    QTest::newRow("three rows become none") << false << false << 3 << 0 << false << false;
    QTest::newRow("link source dropped") << false << false << 0 << 0 << true << false;
    QTest::newRow("link source replaced") << false << false << 0 << 0 << true << true;
}

void TestDocInfo::assignment()
{
    QFETCH(bool, targetHasStatement);
    QFETCH(bool, sourceHasStatement);
    QFETCH(int, targetRows);
    QFETCH(int, sourceRows);
    QFETCH(bool, targetHasSource);
    QFETCH(bool, sourceHasSource);

    DocInfo target;
    // Starts at 1 against 77 in the source, so the plain fields are seen to be copied in each case
    // as well.
    target.cumul_statement_connect_doc_id = 1;
    if (targetHasStatement)
        target.cumul_statement = statementRow(100);
    target.cumul_statement_rows = statementRows(targetRows);
    // Replaces the whole target, including the statement and rows set above, so the data rows with
    // targetHasSource set ask for neither.
    if (targetHasSource)
        target = linkOfLink();

    DocInfo source;
    source.cumul_statement_connect_doc_id = 77;
    if (sourceHasStatement)
        source.cumul_statement = statementRow(200);
    source.cumul_statement_rows = statementRows(sourceRows);
    if (sourceHasSource) {
        // The new source has id 300 and the one it replaces has id 6, so a target that kept its
        // old source would be noticed.
        source.src_info = std::make_unique<DocInfo>();
        source.src_info->id = 300;
    }

    target = source;
    QCOMPARE(target.cumul_statement_connect_doc_id, qint64(77));
    QCOMPARE(bool(target.cumul_statement), sourceHasStatement);
    if (sourceHasStatement)
        QCOMPARE(target.cumul_statement->id, qint64(200));
    QCOMPARE(target.cumul_statement_rows.size(), sourceRows);
    // Checks the order as well as the number: after "two rows become three" the ids have to be 1,
    // 2 and 3.
    for (int i = 0; i < sourceRows; ++i)
        QCOMPARE(target.cumul_statement_rows.at(i)->id, qint64(i + 1));
    QVERIFY(sharesNoRow(target, source));
    QCOMPARE(bool(target.src_info), sourceHasSource);
    if (sourceHasSource) {
        QCOMPARE(target.src_info->id, qint64(300));
        // An equal id is not enough. Each record must own its source, or both would try to delete
        // the same object.
        QVERIFY(target.src_info.get() != source.src_info.get());
    }
}

void TestDocInfo::selfAssignmentChangesNothing()
{
    DocInfo record = fullRecord();
    record.type = DocInfo::Link;
    // Puts a link above linkOfLink(), so the chain is record, 5, 6, 7 and self-assignment is tried
    // on three levels of owned sources.
    record.src_info = std::make_unique<DocInfo>(linkOfLink());
    // Remembers the addresses of an owned source and a row. An assignment that copied everything
    // and swapped it in would keep the values but change these addresses, and the checks below
    // would fail.
    const DocInfo* source = record.src_info.get();
    const CumulStatementInfo* row = record.cumul_statement_rows.first().data();
    // A separate copy to compare with; comparing the record with itself would prove nothing.
    const DocInfo before(record);

    // Some compilers warn about a literal self-assignment. Through the reference it is still the
    // same object on both sides.
    DocInfo& alias = record;
    record = alias;
    compareAllFields(record, before);
    // Nothing was replaced, so nothing still in use was freed.
    QCOMPARE(record.src_info.get(), source);
    QCOMPARE(record.cumul_statement_rows.first().data(), row);
    QCOMPARE(record.src_info->src_info->src_info->name, QStringLiteral("исходный"));
}

void TestDocInfo::assignFromOwnSource()
{
    // The source is owned by the target and released by the assignment; the
    // copy has to be complete before that.
    DocInfo link = linkOfLink();
    // The chain 5, 6, 7 becomes 6, 7: the target takes over the fields of its own source, and
    // document 7 moves up one level.
    link = *link.src_info;
    QCOMPARE(link.id, qint64(6));
    QVERIFY(link.src_info);
    QCOMPARE(link.src_info->id, qint64(7));
    // Row 70 is reached through the new chain, so it must have been copied before the old source
    // and its rows went away.
    QCOMPARE(link.src_info->cumul_statement->id, qint64(70));
}

void TestDocInfo::subclassCopies()
{
    ExpandedDocInfo expanded;
    expanded.id = 5;
    expanded.cumul_statement_rows = statementRows(1);
    expanded.version = 1;
    expanded.author = 9;
    expanded.comment = "первая";
    expanded.acts << DocActInfo(1, "20240101", "20240101", "20240131", 10.5, "смета", 5);

    ExpandedDocInfo copy;
    // Runs the subclass assignment, which has to bring over the DocInfo fields and rows as well as
    // version, author, comment and acts.
    copy = expanded;
    QCOMPARE(copy.id, qint64(5));
    QCOMPARE(copy.version, 1);
    QCOMPARE(copy.author, qint64(9));
    QCOMPARE(copy.comment, QStringLiteral("первая"));
    QCOMPARE(copy.acts.size(), 1);
    // The rows belong to the base class, and assigning through the subclass must still duplicate
    // them instead of sharing them.
    QVERIFY(sharesNoRow(copy, expanded));

    ExpandedDocInfo& alias = copy;
    copy = alias;
    // After self-assignment the act must still be there; clearing the list before copying from it
    // would have lost it.
    QCOMPARE(copy.acts.first().sum, 10.5);

    // Destroyed through the base: the virtual destructor releases the rows.
    std::unique_ptr<DocInfo> base = std::make_unique<AgreeDocInfo>();
    // The cast is valid because the object was created as an AgreeDocInfo just above.
    static_cast<AgreeDocInfo*>(base.get())->comments = "комментарий";
    base->cumul_statement = statementRow(1);
    // A weak pointer does not keep the row alive. The record holds the only strong one, so watch
    // turns null exactly when the record's destructor lets the row go.
    const QWeakPointer<CumulStatementInfo> watch = base->cumul_statement;
    base.reset();
    QVERIFY(watch.isNull());
}

// Where no building is found, the expected buildingId is 0, the id of a default DocInfo, which
// means the result record is left as it was.
void TestDocInfo::findBuilding_data()
{
    QTest::addColumn<qint64>("parentId");
    QTest::addColumn<bool>("found");
    QTest::addColumn<qint64>("buildingId");

    // 1 building (top) <- 2 folder <- 3 folder; 10 folder (top) <- 11 folder;
    // 20 folder <- 21 with a parent (99) that is not cached; 30 <-> 31 a loop;
    // 40 building <- 41 building: the nearest wins.
    QTest::newRow("grandparent is the building") << qint64(3) << true << qint64(1);
    // The search starts with parentId itself, not with the parent of that document, so a building
    // passed in is its own answer.
    QTest::newRow("directly under the building") << qint64(1) << true << qint64(1);
    QTest::newRow("no building up to the top") << qint64(11) << false << qint64(0);
    QTest::newRow("chain through an unknown id") << qint64(21) << false << qint64(0);
    QTest::newRow("parent not cached") << qint64(99) << false << qint64(0);
    // 31 leads to 30 and 30 back to 31. The search has to notice this and give up with false, or
    // it would never end.
    QTest::newRow("cycle in the chain") << qint64(31) << false << qint64(0);
    QTest::newRow("nearest of two buildings") << qint64(41) << true << qint64(41);
    // -1 is the parent of the top documents and has no cache entry, so there is nothing to search.
    QTest::newRow("top of the tree") << qint64(-1) << false << qint64(0);
}

void TestDocInfo::findBuilding()
{
    QFETCH(qint64, parentId);
    QFETCH(bool, found);
    QFETCH(qint64, buildingId);

    FakeRecordSources caches;
    // The arguments are the id, the parent id, the type and the name. The whole tree is built for
    // each data row, and parentId alone decides where the search starts.
    caches.addDocument(1, -1, DocInfo::Building, "Дом");
    caches.addDocument(2, 1, DocInfo::Folder, "Этап");
    caches.addDocument(3, 2, DocInfo::Folder, "Планы");
    caches.addDocument(10, -1, DocInfo::Folder, "Объекты");
    caches.addDocument(11, 10, DocInfo::Folder, "Планы");
    // Its parent 99 is deliberately never added, so the chain from 21 breaks off after 20.
    caches.addDocument(20, 99, DocInfo::Folder, "Потерянная");
    caches.addDocument(21, 20, DocInfo::Folder, "Планы");
    caches.addDocument(30, 31, DocInfo::Folder, "Петля");
    caches.addDocument(31, 30, DocInfo::Folder, "Петля");
    caches.addDocument(40, -1, DocInfo::Building, "Квартал");
    caches.addDocument(41, 40, DocInfo::Building, "Корпус");

    // A new record for each data row, so an id found in an earlier row cannot make a later check
    // pass.
    DocInfo building;
    QCOMPARE(DocInfo::findBuilding(parentId, caches.lookup(), building), found);
    QCOMPARE(building.id, buildingId);
}

QTEST_GUILESS_MAIN(TestDocInfo)
#include "tst_docinfo.moc"
