/*
 * Checks CumulStatementInfo, a row of 44 fields that travels as XML attributes and as SQL columns,
 * with different names for some fields. The list in xmlAndSqlNames is the reference: fullRow walks
 * it to fill a row through fromXml, and everyFieldInSerialisationOrder holds both writers against
 * it. Several tests take the row's XML from xmlOf before and after a call to see whether anything
 * changed. The later tests cover merging of people, the normative and contract parts, and the
 * choice of date and number by row type.
 */
#include "records/cumulstatementinfo.h"
#include "databaseApi/api/storageDb/storageschema.h"

#include "recordtesthelpers.h"
#include "sqlrecords.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The 44 fields in serialisation order under both names.
const QList<QPair<QString, QString>>& xmlAndSqlNames()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid. The
    // order matters as much as the names: the tests compare it with the written attributes and
    // columns, and fullRow derives its values from the position.
    static const QList<QPair<QString, QString>> names{
        {"id", "id"},
        {"smet_id", "smet_id"},
        {"doc_id", "doc_id"},
        {"version", "version"},
        {"type", "type"},
        {"project_item_id", "project_item_id"},
        {"project_item_vers", "project_item_vers"},
        {"type_version", "type_version"},
        {"col_number_main", "col_number_main"},
        {"col_number_secondary", "col_number_secondary"},
        {"name_invest", "name_invest"},
        {"name_works", "name_works"},
        {"num_task", "num_task"},
        {"date_assignment", "date_assignment"},
        {"grounding", "obosn"},
        {"project_estimate_number", "prj_est_number"},
        {"project_estimate_cost", "prj_est_cost"},
        {"project_number_points", "prj_num_points"},
        {"project_date_issue", "prj_date_issue"},
        {"date_get_paper", "date_get_paper"},
        {"date_get_electr", "date_get_electr"},
        {"conclusion", "conclusion"},
        {"state_num_date", "state_num_date"},
        {"state_date_get", "state_date_get"},
        {"norm_est_number", "norm_est_number"},
        {"norm_number_points", "norm_number_points"},
        {"norm_estimate_cost", "norm_est_cost"},
        {"norm_mat_cost", "norm_mat_cost"},
        {"norm_date_issue", "norm_date_issue"},
        {"contr_est_number", "contr_est_number"},
        {"contr_contract_number", "contr_contract_number"},
        {"contr_estimate_cost", "contr_est_cost"},
        {"contr_date_ref_agree", "contr_date_ref_agree"},
        {"contr_date_agree", "contr_date_agree"},
        {"contr_date_issue", "contr_date_issue"},
        {"contr_tender_coeff", "contr_tender_coeff"},
        {"executor", "executor"},
        {"manager", "manager"},
        {"contractor", "contractor"},
        {"designer", "designer"},
        {"design_organize", "design_organize"},
        {"constructor", "constructor"},
        {"remarks", "remarks"},
        {"is_show", "is_show"},
    };
    return names;
}

// A row whose every field differs from the default and from the others.
CumulStatementInfo fullRow()
{
    QDomDocument document;
    QDomElement element = document.createElement("cumul_item");
    // Goes up once per field, since just one side of the condition below is evaluated. The first
    // field gets 1 and the last 44, values small enough for the narrow integer fields too.
    int n = 0;
    // Fields whose XML name contains "date" or "name", and grounding, get a text, the others plain
    // digits. So name_works, the 12th, becomes "текст 12", and num_task, the 13th, becomes "13". A
    // new numeric field with "date" or "name" in its name would need an exception here, as the
    // text would not read as a number.
    for (const auto& names : xmlAndSqlNames())
        element.setAttribute(names.first, names.first.contains("date") || names.first.contains("name")
                                              || names.first == "grounding"
                                              ? QStringLiteral("текст %1").arg(++n)
                                              : QString::number(++n));
    // Both are set after the loop, which would otherwise leave 8 and 1 in them. The negative value
    // shows that the sign is kept, and the id does not fit into 32 bits.
    element.setAttribute("type_version", "-1");
    element.setAttribute("id", "9000000000");
    CumulStatementInfo row;
    row.fromXml(element);
    return row;
}

// Takes the stream form, whose attributes come in a fixed order, so two rows can be compared as
// plain strings. A default row also gives all 44 attributes, which lets a change in one field show
// up.
QString xmlOf(const CumulStatementInfo& row)
{
    return streamXml([&](QXmlStreamWriter& w) { row.writeXml(w); }, "cumul_statement");
}

} // namespace

class TestCumulStatementInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaultAndClear();
    void textConversions_data();
    void textConversions();
    void everyFieldInSerialisationOrder();
    void xmlRoundTrip();
    void domAndStreamFormsAgree();
    void sqlRoundTripThroughTheTable();
    void missingInputReadsAsZeroAndEmpty();
    void equalityAndKeys();
    void copyFromNodeIsSeparate();
    void executorLists_data();
    void executorLists();
    void otherPeople();
    void partColumns_data();
    void partColumns();
    void partsEmpty_data();
    void partsEmpty();
    void dateAndNumberByType_data();
    void dateAndNumberByType();
    void copyParts();
};

void TestCumulStatementInfo::defaultAndClear()
{
    CumulStatementInfo row;
    QVERIFY(row.isEmpty());
    // A new row holds empty texts that are not null, which matters where a null text would be
    // stored as NULL. After clear() the texts are null instead. The two still compare equal,
    // because QString's comparison does not tell null from empty, so the null checks have to be
    // made separately.
    QVERIFY(row.name_invest.isEmpty() && !row.name_invest.isNull());
    QVERIFY(!row.remarks.isNull() && !row.grounding.isNull());
    QCOMPARE(row.id, qint64(0));

    row = fullRow();
    QVERIFY(!row.isEmpty());
    row.clear();
    QVERIFY(row.isEmpty());
    QVERIFY(row.name_invest.isNull() && row.remarks.isNull());
    QCOMPARE(row.id, qint64(0));
    QCOMPARE(int(row.type_version), 0);
    QVERIFY(row == CumulStatementInfo());
}

// The text-facing conversions of a row: the field names that differ between
// SQL and XML (a value set under one name comes back under the other), the
// editable columns, and the column numbers from a client's position text.
void TestCumulStatementInfo::textConversions_data()
{
    // The operation column selects the branch in textConversions, and the meaning of input and
    // expected changes with it. The value in mainBefore has an effect for the two column number
    // operations alone; the other rows pass 0.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("mainBefore");
    QTest::addColumn<QString>("expected");

    auto names = [](const char* sql, const char* xml) {
        QTest::addRow("sql %s is xml %s", sql, xml) << "names" << sql << 0 << xml;
    };
    names("obosn", "grounding");
    names("prj_est_number", "project_estimate_number");
    names("prj_est_cost", "project_estimate_cost");
    names("prj_num_points", "project_number_points");
    names("prj_date_issue", "project_date_issue");
    names("norm_est_cost", "norm_estimate_cost");
    names("contr_est_cost", "contr_estimate_cost");
    names("name_works", "name_works");
    names("smet_id", "smet_id");
    names("is_show", "is_show");

    // setField takes SQL names of editable columns only; "expected" is the
    // XML attribute that changed, or empty when nothing did.
    auto setField = [](const char* column, const char* changed) {
        QTest::addRow("setField %s", column) << "setField" << column << 0 << changed;
    };
    // Given the value 5, the column "obosn" shows up as the attribute "grounding". The XML name
    // itself is not accepted as a column, so the next row expects no change.
    setField("obosn", "grounding");
    setField("grounding", "");
    setField("prj_num_points", "project_number_points");
    setField("norm_number_points", "norm_number_points");
    setField("is_show", "is_show");
    setField("remarks", "remarks");
    // Keys and the column number cannot be set this way, though they are real columns of the
    // table. They are ignored in the same manner as an unknown name.
    setField("id", "");
    setField("smet_id", "");
    setField("type", "");
    setField("version", "");
    setField("col_number_main", "");
    setField("unknown", "");

    auto columnName = [](int index, const char* column) {
        QTest::addRow("column %d", index) << "columnName" << QString::number(index) << 0 << column;
    };
    // Names exist from index 2 to index 34. The neighbours 1 and 35, and a negative index, give an
    // empty name.
    columnName(1, "");
    columnName(2, "name_invest");
    columnName(6, "obosn");
    columnName(9, "prj_num_points");
    columnName(17, "norm_number_points");
    columnName(23, "contr_est_cost");
    columnName(34, "remarks");
    columnName(35, "");
    columnName(-1, "");

    // "expected" is main.secondary after the call; the secondary starts at 7.
    auto column = [](const char* op, const char* text, int mainBefore, const char* result) {
        QTest::addRow("%s '%s' main %d", op, text, mainBefore) << op << text << mainBefore << result;
    };
    // For a text without a dot the two methods differ. setColumnNumber takes 3 as the main number
    // and starts the secondary at 1, while parseColumnNumber goes on to the next main number, 4,
    // and leaves the secondary at 7.
    column("setColumnNumber", "3", 0, "3.1");
    column("parseColumnNumber", "3", 0, "4.7");
    column("setColumnNumber", "3.2", 0, "3.3");
    column("parseColumnNumber", "3.2", 0, "3.3");
    // With dots, the first part is the main number and the last part plus one the secondary; a
    // middle part is passed over. So "3.2.5" gives 3 and 5 + 1 = 6, and "3.." has an empty last
    // part, read as 0, which gives 3.1.
    column("setColumnNumber", "3.2.5", 0, "3.6");
    column("parseColumnNumber", "3..", 0, "3.1");
    // Text that is not a number counts as 0. setColumnNumber makes 0.1 of it, and
    // parseColumnNumber makes 0 + 1 = 1 of an empty text, with the secondary untouched.
    column("setColumnNumber", "x", 0, "0.1");
    column("parseColumnNumber", "", 0, "1.7");
    // A main number that is already set wins: with 5 in the row both methods leave 5.7 as it was,
    // whatever the text says.
    column("setColumnNumber", "3.2", 5, "5.7");
    column("parseColumnNumber", "3", 5, "5.7");
}

void TestCumulStatementInfo::textConversions()
{
    QFETCH(QString, operation);
    QFETCH(QString, input);
    QFETCH(int, mainBefore);
    QFETCH(QString, expected);

    if (operation == "names") {
        CumulStatementInfo fromSql;
        // The value 7 suits number and text fields alike, so one check serves all the name pairs.
        // It goes in under the SQL name and is looked up under the XML name, then the other way
        // round.
        fromSql.fromSqlRecord(sqlRecord({{input, 7}}));
        QDomDocument document;
        QDomElement element = document.createElement("cumul_statement");
        fromSql.toXml(element);
        QCOMPARE(element.attribute(expected), QStringLiteral("7"));

        CumulStatementInfo fromXml;
        QDomElement request = document.createElement("cumul_item");
        request.setAttribute(expected, "7");
        fromXml.fromXml(request);
        QStringList names;
        QVariantList values;
        fromXml.toSqlFields(names, values);
        QVERIFY(names.contains(input));
        // The value is found through the position of its name, as toSqlFields returns names and
        // values in two parallel lists.
        QCOMPARE(values.at(names.indexOf(input)).toString(), QStringLiteral("7"));
    } else if (operation == "setField") {
        CumulStatementInfo row;
        const QString before = xmlOf(row);
        row.setField(input, "5");
        const QString after = xmlOf(row);
        if (expected.isEmpty()) {
            // The whole row is compared, so a refused column must not have changed some other
            // field either.
            QCOMPARE(after, before);
        } else {
            QDomDocument document;
            QVERIFY(document.setContent(after));
            QCOMPARE(document.documentElement().attribute(expected), QStringLiteral("5"));
        }
    } else if (operation == "columnName") {
        QCOMPARE(CumulStatementInfo::columnName(input.toInt()), expected);
    } else {
        CumulStatementInfo row;
        row.col_number_main = qint16(mainBefore);
        // None of the texts in the data leads to 7 as a new secondary number. A 7 in the result
        // therefore means that the call left it alone.
        row.col_number_secondary = 7;
        if (operation == "setColumnNumber")
            row.setColumnNumber(input);
        else
            row.parseColumnNumber(input);
        QCOMPARE(QStringLiteral("%1.%2").arg(row.col_number_main).arg(row.col_number_secondary),
                 expected);
    }
}

void TestCumulStatementInfo::everyFieldInSerialisationOrder()
{
    QStringList xml;
    QStringList sql;
    for (const auto& names : xmlAndSqlNames()) {
        xml << names.first;
        sql << names.second;
    }
    QCOMPARE(xml.size(), 44);
    // A default row is used on purpose: attributes are written for empty and zero fields as well.
    // The names are read from the stream form because the DOM keeps no attribute order.
    QCOMPARE(attributeNames(xmlOf(CumulStatementInfo())), xml);

    QStringList columns;
    QVariantList values;
    fullRow().toSqlFields(columns, values);
    QCOMPARE(columns, sql);
    // The positions used below follow xmlAndSqlNames: 0 is id, 3 is version, 7 is type_version and
    // 14 is grounding.
    QCOMPARE(values.size(), 44);
    // 64-bit fields stay 64-bit; the small ones travel as int.
    QCOMPARE(values.at(0).type(), QVariant::LongLong);
    QCOMPARE(values.at(0).toLongLong(), 9000000000LL);
    QCOMPARE(values.at(3).type(), QVariant::Int);
    QCOMPARE(values.at(7).toInt(), -1);
    QCOMPARE(values.at(14).type(), QVariant::String);
}

void TestCumulStatementInfo::xmlRoundTrip()
{
    const CumulStatementInfo original = fullRow();
    QDomDocument document;
    QDomElement element = document.createElement("cumul_statement");
    original.toXml(element);
    // The texts are checked before the row is read back, so that a writer and a reader which both
    // changed the value in matching ways would still be noticed.
    QCOMPARE(element.attribute("type_version"), QStringLiteral("-1"));
    QCOMPARE(element.attribute("id"), QStringLiteral("9000000000"));

    CumulStatementInfo copy;
    copy.fromXml(element);
    QVERIFY(copy == original);
}

void TestCumulStatementInfo::domAndStreamFormsAgree()
{
    const CumulStatementInfo row = fullRow();
    QDomDocument document;
    QDomElement element = document.createElement("cumul_statement");
    row.toXml(element);
    // Both sides go through canonicalXml, which sorts the attributes by name; without that the
    // DOM's own order could make equal rows differ.
    QCOMPARE(canonicalXml(element), canonicalXml(xmlOf(row)));
}

void TestCumulStatementInfo::sqlRoundTripThroughTheTable()
{
    // The storage schema's own table: every SQL name has to be a column.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cumul_statements_test");
    {
        // An in-memory database lasts as long as its connection is open, so the table starts empty
        // on every run. The block around these lines ends the life of the query before the
        // connection is removed.
        db.setDatabaseName(":memory:");
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The schema constant holds the column definitions that go between the brackets. A column
        // renamed there but not in toSqlFields makes the insert below fail.
        QVERIFY2(query.exec(QStringLiteral("CREATE TABLE cumulative_statements (%1)")
                                .arg(QLatin1String(StorageSchema::kCumulativeStatements))),
                 qPrintable(query.lastError().text()));

        CumulStatementInfo original = fullRow();
        // The schema declares contr_contract_number an integer column.
        original.contr_contract_number = "Д-12/3";
        QStringList names;
        QVariantList values;
        original.toSqlFields(names, values);
        // Each placeholder is the column name with a colon, such as ":smet_id". Names and
        // placeholders keep the same order, so the insert pairs them correctly and the values can
        // be bound by name.
        QStringList placeholders;
        for (const QString& name : names)
            placeholders << ":" + name;
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO cumulative_statements (%1) VALUES (%2)")
                                  .arg(names.join(','), placeholders.join(','))));
        for (int i = 0; i < names.size(); ++i)
            query.bindValue(placeholders.at(i), values.at(i));
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));

        QVERIFY(query.exec("SELECT * FROM cumulative_statements"));
        QVERIFY(query.next());
        CumulStatementInfo loaded;
        loaded.fromSqlRecord(query.record());
        // This includes the contract number "Д-12/3": SQLite converts a text in an integer column
        // only when it looks like a number, and otherwise stores it as text.
        QVERIFY(loaded == original);
        QCOMPARE(xmlOf(loaded), xmlOf(original));
    }
    db.close();
    // QSqlDatabase::removeDatabase expects that no handle or query still uses the connection. The
    // local handle is therefore replaced with an empty one first; otherwise Qt warns that the
    // connection is still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("cumul_statements_test");
}

void TestCumulStatementInfo::missingInputReadsAsZeroAndEmpty()
{
    // The row is full to begin with, so a missing attribute has to reset its field and not just
    // leave it alone. The null check further down shows that the reset gives an empty text, as in
    // a new row.
    CumulStatementInfo fromXml = fullRow();
    QDomDocument document;
    fromXml.fromXml(document.createElement("cumul_item"));
    QVERIFY(fromXml == CumulStatementInfo());
    QVERIFY(!fromXml.executor.isNull());

    QDomElement malformed = document.createElement("cumul_item");
    // The number has to take up the whole text: "12x" reads as 0, not as 12.
    malformed.setAttribute("smet_id", "12x");
    malformed.setAttribute("version", "");
    fromXml.fromXml(malformed);
    QCOMPARE(fromXml.smet_id, qint64(0));

    CumulStatementInfo fromSql = fullRow();
    // Two kinds of absence in one record: obosn is there but NULL, while remarks and id are not in
    // the record at all. All of them have to replace the values of the full row with empty or
    // zero.
    fromSql.fromSqlRecord(sqlRecord({{"obosn", sqlNull()}, {"smet_id", 4}}));
    QCOMPARE(fromSql.smet_id, qint64(4));
    QVERIFY(fromSql.grounding.isEmpty());
    QVERIFY(fromSql.remarks.isEmpty());
    QCOMPARE(fromSql.id, qint64(0));
}

void TestCumulStatementInfo::equalityAndKeys()
{
    const CumulStatementInfo row = fullRow();
    CumulStatementInfo other = row;
    QVERIFY(other == row);
    // Remarks count for equality but belong neither to the key nor to the column number, so the
    // rows differ and still match by key.
    other.remarks += "!";
    QVERIFY(other != row);
    QVERIFY(other.sameKeyAndColumn(row));

    other = row;
    // The secondary column number is what separates the two comparisons: sameKey ignores it and
    // sameKeyAndColumn does not.
    other.col_number_secondary += 1;
    QVERIFY(other.sameKey(row));
    QVERIFY(!other.sameKeyAndColumn(row));

    // Changes one field in a fresh copy and tells whether the key still matches. Starting from a
    // copy each time keeps the changes from adding up.
    auto changed = [&row](std::function<void(CumulStatementInfo&)> change) {
        CumulStatementInfo copy = row;
        change(copy);
        return copy.sameKey(row);
    };
    QVERIFY(!changed([](CumulStatementInfo& r) { r.smet_id += 1; }));
    QVERIFY(!changed([](CumulStatementInfo& r) { r.doc_id += 1; }));
    QVERIFY(!changed([](CumulStatementInfo& r) { r.version += 1; }));
    QVERIFY(!changed([](CumulStatementInfo& r) { r.type += 1; }));
    QVERIFY(!changed([](CumulStatementInfo& r) { r.project_item_id += 1; }));
    QVERIFY(!changed([](CumulStatementInfo& r) { r.project_item_vers += 1; }));
    // The row's own id is not part of the key, so two rows with different ids can have the same
    // key. The six fields above each break the match by themselves.
    QVERIFY(changed([](CumulStatementInfo& r) { r.id += 1; }));
}

void TestCumulStatementInfo::copyFromNodeIsSeparate()
{
    // The pointer is given sharedDelete as its deleter, so the row is released through the class's
    // own function and not by a plain delete.
    QSharedPointer<CumulStatementInfo> row(new CumulStatementInfo(fullRow()),
                                           &CumulStatementInfo::sharedDelete);
    const QSharedPointer<CumulStatementInfo> copy = CumulStatementInfo::copyFromNode(row);
    QVERIFY(copy && copy.data() != row.data());
    QVERIFY(*copy == *row);
    // Changing the source after the copy shows that the two share no fields. A null pointer,
    // tested last, gives a null pointer back.
    row->remarks = "изменено";
    QVERIFY(*copy != *row);
    QVERIFY(!CumulStatementInfo::copyFromNode({}));
}

void TestCumulStatementInfo::executorLists_data()
{
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("merged");      // mergePeople: own row takes other's executor
    QTest::addColumn<QString>("fieldsToSql"); // peopleFieldsToSql(text other) on own row

    // The two operations join in opposite orders. Merging appends the other executor to the row's
    // own, giving "A / B"; peopleFieldsToSql puts the passed text first, giving "B / A".
    QTest::newRow("two names") << "A" << "B" << "A / B" << "B / A";
    QTest::newRow("already named") << "A / B" << "B" << "A / B" << "B / A / B";
    // The text to be added is looked for as a whole. Merging "A / B" into "A" finds no such text
    // there and gives "A / A / B", whereas for SQL the row's "A" is already in "A / B", so nothing
    // is added.
    QTest::newRow("text names the row's executor") << "A" << "A / B" << "A / A / B" << "A / B";
    QTest::newRow("other empty") << "A" << "" << "A" << "A";
    QTest::newRow("own empty") << "" << "B" << "B" << "B";
    QTest::newRow("both empty") << "" << "" << "" << "";
}

void TestCumulStatementInfo::executorLists()
{
    QFETCH(QString, own);
    QFETCH(QString, other);
    QFETCH(QString, merged);
    QFETCH(QString, fieldsToSql);

    CumulStatementInfo row;
    row.executor = own;
    CumulStatementInfo source;
    source.executor = other;

    QStringList names;
    QVariantList values;
    // Runs before the merge, because it has to see the row's own executor. It works out the joined
    // text for SQL without storing it in the row, which the check after it confirms.
    row.peopleFieldsToSql(names, values, other);
    QCOMPARE(names.first(), QStringLiteral("executor"));
    QCOMPARE(values.first().toString(), fieldsToSql);
    QCOMPARE(row.executor, own);

    row.mergePeople(source);
    QCOMPARE(row.executor, merged);
    // Merging the same source again must add nothing, since the executor now holds the source's
    // text. An empty source leaves it unchanged both times.
    row.mergePeople(source);
    QCOMPARE(row.executor, merged);
}

void TestCumulStatementInfo::otherPeople()
{
    CumulStatementInfo row;
    row.manager = "М";
    row.designer = "П";
    CumulStatementInfo other;
    other.manager = "м2";
    other.contractor = "к2";
    other.designer = "п2";
    other.design_organize = "о2";
    other.constructor = "с2";

    QStringList names;
    QVariantList values;
    // Returns the fields that the row lacks and the other row has. Manager and designer are
    // already filled in the row and so are left out, as is the executor, which is empty in both.
    // The row itself is not changed.
    row.peopleToSql(other, names, values);
    QCOMPARE(names, QStringList({"contractor", "design_organize", "constructor"}));
    QCOMPARE(values, QVariantList({"к2", "о2", "с2"}));
    QCOMPARE(row.contractor, QString(""));

    names.clear();
    values.clear();
    // This one writes all six columns, empty ones included, in contrast to peopleToSql.
    row.peopleFieldsToSql(names, values, QString());
    QCOMPARE(names, QStringList({"executor", "manager", "contractor", "designer",
                                 "design_organize", "constructor"}));
    QCOMPARE(values.at(1).toString(), QStringLiteral("М"));

    // Apart from the executor, merging replaces instead of joining: the manager "М" becomes "м2"
    // although the row had one.
    row.mergePeople(other);
    QCOMPARE(row.manager, QStringLiteral("м2"));
    QCOMPARE(row.contractor, QStringLiteral("к2"));
    QCOMPARE(row.constructor, QStringLiteral("с2"));
}

void TestCumulStatementInfo::partColumns_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("rowType");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVariantList>("values");

    const QStringList norm{"norm_est_number", "norm_number_points", "norm_est_cost",
                           "norm_mat_cost", "norm_date_issue"};
    const QStringList contract{"contr_est_number", "contr_contract_number", "contr_est_cost",
                               "contr_date_ref_agree", "contr_date_agree", "contr_date_issue",
                               "contr_tender_coeff"};
    // Costs are texts and go out as they were entered, so "2,5" keeps its comma. The number of
    // points is an integer.
    const QVariantList normValues{"Н-1", 4, "10.5", "2,5", "20240101"};
    const QVariantList contractValues{"П-1", "Д-7", "99", "20240201", "20240202", "20240203",
                                      "1.1"};

    // Despite the method's name, the contract columns are written for types 0, 1, 2 and 3. Type 2
    // adds the normative columns in front of them, and type 4 writes nothing at all.
    QTest::newRow("normPartToSql 1") << "normPartToSql" << 1 << contract << contractValues;
    QTest::newRow("normPartToSql 2") << "normPartToSql" << 2 << norm + contract
                                     << normValues + contractValues;
    QTest::newRow("normPartToSql 3") << "normPartToSql" << 3 << contract << contractValues;
    QTest::newRow("normPartToSql 0") << "normPartToSql" << 0 << contract << contractValues;
    QTest::newRow("normPartToSql 4") << "normPartToSql" << 4 << QStringList() << QVariantList();
    // The two static functions have no row to read from and supply blank values: "0.0" for costs,
    // 0 for the points and empty texts for the rest. The row type in these data rows is not used.
    QTest::newRow("normFieldsToSql") << "normFieldsToSql" << 0 << norm
                                     << QVariantList({"", 0, "0.0", "0.0", ""});
    QTest::newRow("contractFieldsToSql") << "contractFieldsToSql" << 0 << contract
                                         << QVariantList({"", "", "0.0", "", "", "", ""});
}

void TestCumulStatementInfo::partColumns()
{
    QFETCH(QString, operation);
    QFETCH(int, rowType);
    QFETCH(QStringList, names);
    QFETCH(QVariantList, values);

    CumulStatementInfo row;
    // The two lists are matched by position, so a name added to one needs its value at the same
    // place in the other.
    row.setFields({"norm_est_number", "norm_number_points", "norm_est_cost", "norm_mat_cost",
                   "norm_date_issue", "contr_est_number", "contr_contract_number",
                   "contr_est_cost", "contr_date_ref_agree", "contr_date_agree",
                   "contr_date_issue", "contr_tender_coeff"},
                  {"Н-1", 4, "10.5", "2,5", "20240101", "П-1", "Д-7", "99", "20240201",
                   "20240202", "20240203", "1.1"});

    // An entry is placed in both lists beforehand to show that the functions append and do not
    // clear what the caller has collected.
    QStringList gotNames{"before"};
    QVariantList gotValues{"before"};
    if (operation == "normPartToSql")
        row.normPartToSql(rowType, gotNames, gotValues);
    else if (operation == "normFieldsToSql")
        CumulStatementInfo::normFieldsToSql(gotNames, gotValues);
    else
        CumulStatementInfo::contractFieldsToSql(gotNames, gotValues);
    QCOMPARE(gotNames, QStringList{"before"} + names);
    QCOMPARE(gotValues, QVariantList{"before"} + values);
}

void TestCumulStatementInfo::partsEmpty_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("normEmpty");
    QTest::addColumn<bool>("contractEmpty");

    // An empty column name is not a column, so setField changes nothing and the row stays at its
    // defaults.
    QTest::newRow("nothing set") << "" << "" << true << true;
    // Costs are judged by their number, not by whether there is text. A value as small as 1e-13
    // counts as zero, as do "0.0" and a text that is no number, while 0.01 makes the part
    // non-empty.
    QTest::newRow("normative cost 1e-13") << "norm_est_cost" << "1e-13" << true << true;
    QTest::newRow("normative cost 0.01") << "norm_est_cost" << "0.01" << false << true;
    // A comma is read as the decimal sign, so "0,5" is not zero. The grouped "1 000,5" further
    // down is also read as a non-zero cost.
    QTest::newRow("normative cost with a comma") << "norm_est_cost" << "0,5" << false << true;
    QTest::newRow("normative cost not a number") << "norm_mat_cost" << "нет" << true << true;
    QTest::newRow("normative points") << "norm_number_points" << "1" << false << true;
    QTest::newRow("normative date") << "norm_date_issue" << "20240101" << false << true;
    QTest::newRow("contract cost 0.0") << "contr_est_cost" << "0.0" << true << true;
    QTest::newRow("contract cost grouped") << "contr_est_cost" << "1 000,5" << true << false;
    QTest::newRow("contract number") << "contr_contract_number" << "Д-1" << true << false;
    QTest::newRow("tender coefficient") << "contr_tender_coeff" << "0.9" << true << false;
}

void TestCumulStatementInfo::partsEmpty()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(bool, normEmpty);
    QFETCH(bool, contractEmpty);

    CumulStatementInfo row;
    row.setField(column, value);
    QCOMPARE(row.isNormPartEmpty(), normEmpty);
    QCOMPARE(row.isContractPartEmpty(), contractEmpty);
}

void TestCumulStatementInfo::dateAndNumberByType_data()
{
    QTest::addColumn<int>("rowType");
    QTest::addColumn<QString>("dateField"); // the XML attribute that gets the date
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("section"); // the number of the row's own section

    QTest::newRow("project") << 1 << "project_date_issue" << "ПР" << "ПР";
    QTest::newRow("normative") << 2 << "norm_date_issue" << "Н" << "Н";
    QTest::newRow("contract") << 3 << "contr_date_issue" << "К" << "К";
    // Types 4 and 0 have no section of their own. The number by type then falls back to the
    // project's, "ПР", whereas the section number is empty and no date field is set.
    QTest::newRow("text row") << 4 << "" << "ПР" << "";
    QTest::newRow("no type") << 0 << "" << "ПР" << "";
}

void TestCumulStatementInfo::dateAndNumberByType()
{
    QFETCH(int, rowType);
    QFETCH(QString, dateField);
    QFETCH(QString, number);
    QFETCH(QString, section);

    CumulStatementInfo row;
    row.type = qint8(rowType);
    // The three numbers differ, so the result tells which section was used.
    row.project_estimate_number = "ПР";
    row.norm_est_number = "Н";
    row.contr_est_number = "К";
    QCOMPARE(row.numberByType(), number);
    QCOMPARE(row.sectionNumber(), section);
    // Stored as it is: a text row gets an empty text, never NULL.
    QVERIFY(!row.sectionNumber().isNull());
    QVERIFY(!row.hasDateIssueByType());

    const QString before = xmlOf(row);
    // The date goes to the field that belongs to the row's type. With type 4 or 0 there is none:
    // the call changes nothing, and hasDateIssueByType stays false afterwards.
    row.setDateIssueByType("20240301");
    QCOMPARE(row.hasDateIssueByType(), !dateField.isEmpty());
    if (dateField.isEmpty()) {
        QCOMPARE(xmlOf(row), before);
    } else {
        QDomDocument document;
        QVERIFY(document.setContent(xmlOf(row)));
        QCOMPARE(document.documentElement().attribute(dateField), QStringLiteral("20240301"));
    }
}

void TestCumulStatementInfo::copyParts()
{
    // The source has a value in every field and the target starts at its defaults, so a field that
    // should stay behind is easy to tell from a copied one.
    const CumulStatementInfo source = fullRow();
    CumulStatementInfo row;
    // The three calls are checked together and bring over ten fields. Issue dates stay behind, so
    // a caller that needs them has to set them separately, and so do keys: smet_id remains 0
    // although the source has 2.
    row.copyNames(source);
    row.copyNormPart(source);
    row.copyContractPart(source);
    QCOMPARE(row.name_invest, source.name_invest);
    QCOMPARE(row.name_works, source.name_works);
    QCOMPARE(row.grounding, source.grounding);
    QCOMPARE(row.norm_est_number, source.norm_est_number);
    QCOMPARE(row.norm_number_points, source.norm_number_points);
    QCOMPARE(row.norm_estimate_cost, source.norm_estimate_cost);
    QCOMPARE(row.norm_mat_cost, source.norm_mat_cost);
    QCOMPARE(row.contr_est_number, source.contr_est_number);
    QCOMPARE(row.contr_contract_number, source.contr_contract_number);
    QCOMPARE(row.contr_estimate_cost, source.contr_estimate_cost);
    // Not part of what is copied.
    QVERIFY(row.norm_date_issue.isEmpty());
    QVERIFY(row.contr_date_issue.isEmpty());
    QVERIFY(row.num_task.isEmpty());
    QCOMPARE(row.smet_id, qint64(0));
}

// Creates an application object without a GUI. QtSql needs one to load its drivers, and the table
// test uses the SQLite driver.
QTEST_GUILESS_MAIN(TestCumulStatementInfo)
#include "tst_cumulstatementinfo.moc"
