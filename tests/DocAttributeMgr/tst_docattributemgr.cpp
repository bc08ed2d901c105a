/*
 * Checks how attribute values and attribute definitions are turned into their stored forms and
 * back. Values go through two XML writers, one to a stream and one to a DOM tree, and a reader
 * that must accept what either wrote; definitions go through SQL rows built in memory. A slot
 * ending in _data fills a table, and the slot of the same name runs once for each of its rows,
 * taking the cells with QFETCH. Only loadAttributes builds a database file.
 */
#include "DocAttributeMgr/docattributeinfo.h"
#include "DocAttributeMgr/docattributemgr.h"

#include "logcapture.h"
#include "sqlrecords.h"
#include "storagedbfile.h"

#include <QDomDocument>
#include <QXmlStreamWriter>
#include <QtTest>

namespace {

// One full stored definition, shared by definitionFromSqlRecord and definitionSqlRoundTrip. Flags
// are the texts "1" and "0", type is a number, and the two lists are texts split at ";". A value
// changed here must be changed in the expectations of the first test too.
QVariantMap definitionRow()
{
    return {{"id", qlonglong(4)},
            {"is_active", "1"},
            {"name", "Подрядчик"},
            {"desc", "кто строит"},
            {"type", 1},
            {"def_val", "нет"},
            {"save_last_val", "0"},
            {"use_in_search", "1"},
            {"show_in_columns", "0"},
            {"doc_types", "2;35;"},
            {"params", "a;;b"}};
}

} // namespace

// Has no fields, so what one test does cannot reach another through this object, and each can be
// run alone.
class TestDocAttributeMgr : public QObject
{
    Q_OBJECT

private slots:
    void writersInAscendingId();
    void emptyMapWritesNothing();
    void readAttrValues_data();
    void readAttrValues();
    void readWhatTheWritersWrote();
    void joinIds_data();
    void joinIds();
    void definitionFromSqlRecord();
    void storedForms_data();
    void storedForms();
    void definitionSqlRoundTrip();
    void predefinedValueFromSqlRecord();
    void loadAttributes();
    void loadAttributesWithoutConnection();
};

// Gives both writers the same map and expects the same elements from them. The order comes from
// QMap, which is walked by ascending key: put in as 7, 3, 9000000000, the values come out as 3, 7,
// 9000000000.
void TestDocAttributeMgr::writersInAscendingId()
{
    // 9000000000 does not fit in 32 bits, so an id narrowed on the way would come out as another
    // number. The empty value must still be written, as value="".
    const QMap<qint64, QString> values{{7, "семь"}, {3, "три"}, {9000000000, ""}};

    QString stream;
    QXmlStreamWriter writer(&stream);
    writer.writeStartElement("doc");
    DocAttributeMgr::writeAttrValues(values, writer);
    writer.writeEndElement();
    // Comparing the whole text also fixes the order of the two attributes and the absence of
    // anything between the elements.
    QCOMPARE(stream, QStringLiteral("<doc><attr_value attr_id=\"3\" value=\"три\"/>"
                                    "<attr_value attr_id=\"7\" value=\"семь\"/>"
                                    "<attr_value attr_id=\"9000000000\" value=\"\"/></doc>"));

    // The tree is compared through its attributes by name, not as text, since QDomDocument
    // promises no order of attributes when it is saved.
    QDomDocument document;
    QDomElement parent = document.createElement("doc");
    DocAttributeMgr::appendAttrValues(values, document, parent);
    QStringList written;
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        QCOMPARE(child.tagName(), QStringLiteral("attr_value"));
        // Looking attributes up by name would miss an extra one; the count catches it.
        QCOMPARE(child.attributes().count(), 2);
        written << child.attribute("attr_id") + "=" + child.attribute("value");
    }
    QCOMPARE(written, QStringList({"3=три", "7=семь", "9000000000="}));
}

// An empty map must leave the parent as it was. The stream writer shortens an element to <doc/>
// only if nothing was written inside it, so that text proves no child and no characters were
// added.
void TestDocAttributeMgr::emptyMapWritesNothing()
{
    QString stream;
    QXmlStreamWriter writer(&stream);
    writer.writeStartElement("doc");
    DocAttributeMgr::writeAttrValues({}, writer);
    writer.writeEndElement();
    QCOMPARE(stream, QStringLiteral("<doc/>"));

    QDomDocument document;
    QDomElement parent = document.createElement("doc");
    DocAttributeMgr::appendAttrValues({}, document, parent);
    QVERIFY(!parent.hasChildNodes());
}

void TestDocAttributeMgr::readAttrValues_data()
{
    QTest::addColumn<QString>("xml");
    // The keys are text because a QVariantMap takes only string keys; readAttrValues() converts
    // the ids it gets in the same way before comparing.
    QTest::addColumn<QVariantMap>("expected"); // attr_id text -> value

    QTest::newRow("two values")
        << R"(<r><attr_value attr_id="4" value="a"/><attr_value attr_id="2" value="b"/></r>)"
        << QVariantMap({{"2", "b"}, {"4", "a"}});
    QTest::newRow("same id twice: the later wins")
        << R"(<r><attr_value attr_id="4" value="a"/><attr_value attr_id="4" value="c"/></r>)"
        << QVariantMap({{"4", "c"}});
    // An element without a usable id is not dropped: its value lands under 0, the number
    // QString::toLongLong() gives for text it cannot parse. This row and the next therefore use
    // the same key.
    QTest::newRow("no attr_id is id 0")
        << R"(<r><attr_value value="a"/></r>)" << QVariantMap({{"0", "a"}});
    QTest::newRow("malformed id is id 0")
        << R"(<r><attr_value attr_id="x1" value="a"/></r>)" << QVariantMap({{"0", "a"}});
    QTest::newRow("no value") << R"(<r><attr_value attr_id="5"/></r>)"
                              << QVariantMap({{"5", ""}});
    // Only direct children count. A search through all descendants, as elementsByTagName() does,
    // would also bring in id 1 from inside cumul_item.
    QTest::newRow("other children and grandchildren ignored")
        << R"(<r><cumul_item><attr_value attr_id="1" value="deep"/></cumul_item>)"
           R"(<attr_value attr_id="3" value="top"/></r>)"
        << QVariantMap({{"3", "top"}});
    QTest::newRow("none") << "<r/>" << QVariantMap();
}

void TestDocAttributeMgr::readAttrValues()
{
    QFETCH(QString, xml);
    QFETCH(QVariantMap, expected);

    QDomDocument document;
    QVERIFY(document.setContent(xml));
    const QMap<qint64, QString> values = DocAttributeMgr::readAttrValues(document.documentElement());
    // Rebuilt with text keys to match the expected column. The row without a value passes whether
    // the reader gives a null or an empty string, since QString compares the two as equal.
    QVariantMap got;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        got.insert(QString::number(it.key()), it.value());
    QCOMPARE(got, expected);
}

void TestDocAttributeMgr::readWhatTheWritersWrote()
{
    // The characters & and < must be escaped in XML text, and the empty value must come back as an
    // entry, not vanish.
    const QMap<qint64, QString> values{{7, "семь"}, {3, "три & <четыре>"}, {12, ""}};
    QDomDocument document;
    QDomElement parent = document.createElement("doc");
    document.appendChild(parent);
    DocAttributeMgr::appendAttrValues(values, document, parent);
    // The tree is read straight from memory here, so this half tests names and structure but no
    // escaping. The half below goes through real text and a parser.
    QCOMPARE(DocAttributeMgr::readAttrValues(parent), values);

    QString stream;
    QXmlStreamWriter writer(&stream);
    writer.writeStartElement("doc");
    DocAttributeMgr::writeAttrValues(values, writer);
    writer.writeEndElement();
    QDomDocument parsed;
    QVERIFY(parsed.setContent(stream));
    QCOMPARE(DocAttributeMgr::readAttrValues(parsed.documentElement()), values);
}

// The separator follows every id, the last one too: 1 and 2 give "1;2;", where QStringList::join()
// would give "1;2". An empty list gives empty text, without a lone separator.
void TestDocAttributeMgr::joinIds_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");

    QTest::newRow("two") << QList<int>({1, 2}) << ";" << "1;2;";
    QTest::newRow("none") << QList<int>() << ";" << "";
    // The separator is used whole, so the text ends in a comma and a space.
    QTest::newRow("negative, other separator") << QList<int>({-3, 5}) << ", " << "-3, 5, ";
}

void TestDocAttributeMgr::joinIds()
{
    QFETCH(QList<int>, ids);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QCOMPARE(DocAttributeMgr::joinIds(ids, separator), text);
}

void TestDocAttributeMgr::definitionFromSqlRecord()
{
    DocAttributeInfo definition;
    // Predefined values are not part of the definition's row. One is put in beforehand to show
    // that fromSqlRecord() leaves the list alone: its size is still 1 at the end.
    AttrValueInfo kept;
    kept.value = "остаётся";
    definition.values << kept;
    definition.fromSqlRecord(sqlRecord(definitionRow()));

    QCOMPARE(definition.id, qint64(4));
    QVERIFY(definition.is_active);
    QVERIFY(!definition.save_last_val);
    QVERIFY(definition.use_in_search);
    QVERIFY(!definition.show_in_columns);
    QCOMPARE(definition.name, QStringLiteral("Подрядчик"));
    QCOMPARE(definition.desc, QStringLiteral("кто строит"));
    QCOMPARE(definition.def_val, QStringLiteral("нет"));
    QCOMPARE(definition.type, 1);
    // The two lists treat empty parts differently. "2;35;" gives two kinds, the part after the
    // last ";" being skipped, while "a;;b" gives three params, the middle one empty.
    QCOMPARE(definition.doc_types, QList<int>({2, 35}));
    QCOMPARE(definition.params, QStringList({"a", "", "b"}));
    QCOMPARE(definition.values.size(), 1);
}

// Each row stores one column in one form and tells what the field then holds, written as text by
// storedForms().
void TestDocAttributeMgr::storedForms_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("loaded"); // the field as read, as text

    QTest::newRow("doc_types 3;5;") << "doc_types" << QVariant("3;5;") << "3,5";
    // Empty parts are skipped, so this gives 3 and 5 with no 0 between them. A part that is not a
    // number is kept as 0, as the row with "x;4;" shows.
    QTest::newRow("doc_types 3;;5") << "doc_types" << QVariant("3;;5") << "3,5";
    QTest::newRow("doc_types 3;5") << "doc_types" << QVariant("3;5") << "3,5";
    QTest::newRow("doc_types x;4;") << "doc_types" << QVariant("x;4;") << "0,4";
    QTest::newRow("doc_types empty") << "doc_types" << QVariant("") << "";
    // "[]" is one empty param, not an empty list, which would print as nothing. Empty text and
    // NULL both load as that single empty item.
    QTest::newRow("params empty") << "params" << QVariant("") << "[]";
    QTest::newRow("params NULL") << "params" << sqlNull() << "[]";
    QTest::newRow("params a;b") << "params" << QVariant("a;b") << "[a][b]";
    // A flag is set only if its column reads as the text "1". The integer 1 passes because it
    // converts to that text; "true", "2" and NULL all load as false.
    QTest::newRow("is_active 1") << "is_active" << QVariant("1") << "true";
    QTest::newRow("is_active integer 1") << "is_active" << QVariant(1) << "true";
    QTest::newRow("is_active true") << "is_active" << QVariant("true") << "false";
    QTest::newRow("is_active 2") << "is_active" << QVariant("2") << "false";
    QTest::newRow("is_active NULL") << "is_active" << sqlNull() << "false";
}

void TestDocAttributeMgr::storedForms()
{
    QFETCH(QString, column);
    QFETCH(QVariant, stored);
    QFETCH(QString, loaded);

    DocAttributeInfo definition;
    // The record holds the tested column alone, so fromSqlRecord() must cope with the others being
    // absent.
    definition.fromSqlRecord(sqlRecord({{column, stored}}));
    QString got;
    if (column == "doc_types") {
        QStringList kinds;
        for (int kind : definition.doc_types)
            kinds << QString::number(kind);
        got = kinds.join(',');
    } else if (column == "params") {
        // Brackets round each param make empty ones visible and countable: a and b print as
        // "[a][b]".
        for (const QString& param : definition.params)
            got += "[" + param + "]";
    } else {
        // Whatever column is not named above is taken for is_active, so rows for a further column
        // need a branch of their own.
        got = definition.is_active ? "true" : "false";
    }
    QCOMPARE(got, loaded);
}

void TestDocAttributeMgr::definitionSqlRoundTrip()
{
    DocAttributeInfo original;
    original.fromSqlRecord(sqlRecord(definitionRow()));
    original.doc_types = {3, 5};
    // A list of one empty string is written as empty text and must load as the same list again.
    original.params = QStringList{""};

    QStringList names;
    QVariantList values;
    original.toSqlFields(names, values);
    // names and values run in parallel, and the indexes checked below depend on this order: 0 is
    // is_active, 5 save_last_val, 8 doc_types, 9 params.
    QCOMPARE(names, QStringList({"is_active", "name", "desc", "type", "def_val", "save_last_val",
                                 "use_in_search", "show_in_columns", "doc_types", "params"}));
    QCOMPARE(values.at(0), QVariant("1"));
    QCOMPARE(values.at(5), QVariant("0"));
    QCOMPARE(values.at(8), QVariant("3;5;"));
    QCOMPARE(values.at(9), QVariant(""));

    // toSqlFields() does not give the id, so it is added by hand; without it the loaded definition
    // could not match the original's.
    QVariantMap row{{"id", original.id}};
    for (int i = 0; i < names.size(); ++i)
        row.insert(names.at(i), values.at(i));
    DocAttributeInfo loaded;
    loaded.fromSqlRecord(sqlRecord(row));
    QCOMPARE(loaded.id, original.id);
    QCOMPARE(loaded.is_active, original.is_active);
    QCOMPARE(loaded.save_last_val, original.save_last_val);
    QCOMPARE(loaded.use_in_search, original.use_in_search);
    QCOMPARE(loaded.show_in_columns, original.show_in_columns);
    QCOMPARE(loaded.name, original.name);
    QCOMPARE(loaded.desc, original.desc);
    QCOMPARE(loaded.def_val, original.def_val);
    QCOMPARE(loaded.type, original.type);
    QCOMPARE(loaded.doc_types, original.doc_types);
    QCOMPARE(loaded.params, original.params);
}

void TestDocAttributeMgr::predefinedValueFromSqlRecord()
{
    AttrValueInfo value;
    value.fromSqlRecord(sqlRecord(
        {{"id", qlonglong(11)}, {"attr_id", qlonglong(4)}, {"value", "ООО"}, {"desc", "фирма"}}));
    QCOMPARE(value.id, qint64(11));
    QCOMPARE(value.attr_id, qint64(4));
    QCOMPARE(value.value, QStringLiteral("ООО"));
    QCOMPARE(value.desc, QStringLiteral("фирма"));
}

// Definitions in ascending id, each with its predefined values in row order;
// a value of no definition is dropped.
void TestDocAttributeMgr::loadAttributes()
{
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    // Definition 9 is inserted before 2 and value 20 before 10. The definitions must come back
    // sorted by id, the values in the order of their rows. Value 30 names definition 5, which does
    // not exist.
    QVERIFY(file.db().execAll(
        {"INSERT INTO doc_attributes (id, name, type, doc_types, params, is_active) VALUES (9, 'b', 2, '', '', '1')",
         "INSERT INTO doc_attributes (id, name, type, doc_types, params, is_active) VALUES (2, 'a', 1, '2;35;', "
         "'x;y', 'true')",
         "INSERT INTO attr_values VALUES (20, 2, 'second', '')", "INSERT INTO attr_values VALUES (10, 2, 'first', '')",
         "INSERT INTO attr_values VALUES (30, 5, 'orphan', '')"}));
    bool ok = false;
    const QList<DocAttributeInfo> attributes = DocAttributeMgr::loadAttributes(file.db().db(), &ok);
    QVERIFY(ok);
    QCOMPARE(attributes.size(), 2);
    QCOMPARE(attributes[0].id, qint64(2));
    QCOMPARE(attributes[0].doc_types, (QList<int>{2, 35}));
    // The row holds 'true', which is not "1", so the definition loads as inactive.
    QVERIFY(!attributes[0].is_active);
    QCOMPARE(attributes[0].values.size(), 2);
    QCOMPARE(attributes[0].values[0].value, QStringLiteral("second"));
    QCOMPARE(attributes[0].values[1].value, QStringLiteral("first"));
    QCOMPARE(attributes[1].id, qint64(9));
    QVERIFY(attributes[1].is_active);
    // Empty params text again loads as one empty item, here through a real table.
    QCOMPARE(attributes[1].params, QStringList{QString()});
    QVERIFY(attributes[1].values.isEmpty());
    file.remove();
}

void TestDocAttributeMgr::loadAttributesWithoutConnection()
{
    LogCapture log;
    // Starts as true, so the false checked below can only have been set by the call.
    bool ok = true;
    QVERIFY(DocAttributeMgr::loadAttributes(nullptr, &ok).isEmpty());
    QVERIFY(!ok);
    // A null connection must be reported exactly once; the capture is made before the call so that
    // it sees the line.
    QCOMPARE(log.errorCount("db==0"), 1);
}

QTEST_GUILESS_MAIN(TestDocAttributeMgr)
#include "tst_docattributemgr.moc"
