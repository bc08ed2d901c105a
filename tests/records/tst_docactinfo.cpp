/*
 * Checks how an act record takes its values from the constructor and from an SQL row, and how it
 * writes them as XML. Each test builds its own record, so the tests share no state and can run in
 * any order. The XML tests write an act_value element under a doc parent and read it back, with a
 * FakeRecordSources supplying the estimate name by smet_id. The DOM and stream writers are held to
 * the same names, values and attribute order.
 */
#include "records/docactinfo.h"

#include "recordtesthelpers.h"
#include "sqlrecords.h"

#include <QtTest>

namespace {

// Looks the attributes up by name, because a QDomElement's attribute map promises no order. A
// missing attribute gives "name=", just as an empty one does, so the caller has to check the
// attribute count separately.
QStringList attributeNamesAndValues(const QDomElement& element, const QStringList& order)
{
    QStringList pairs;
    for (const QString& name : order)
        pairs << name + "=" + element.attribute(name);
    return pairs;
}

} // namespace

class TestDocActInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaultsAndConstructor();
    // The test runner pairs a slot with the one of the same name plus _data, so both names have to
    // change together.
    void fromSqlRecordSum_data();
    void fromSqlRecordSum();
    void fromSqlRecordFields();
    void sumFormat_data();
    void sumFormat();
    void domAndStreamCarryTheSameAttributesInOrder();
    void estimateNameComesFromTheCache();
};

void TestDocActInfo::defaultsAndConstructor()
{
    const DocActInfo empty;
    QCOMPARE(empty.act_no, 0);
    QCOMPARE(empty.sum, 0.0);
    QCOMPARE(empty.smet_id, qint64(0));
    // isNull() is stricter than a comparison with QString(), which an empty but non-null string
    // would also pass.
    QVERIFY(empty.date_create.isNull() && empty.smet_name.isNull());

    const DocActInfo act(4, "20240101", "20240102", "20240131", 12.5, "Смета", 9);
    QCOMPARE(act.act_no, 4);
    QCOMPARE(act.date_create, QStringLiteral("20240101"));
    QCOMPARE(act.period_begin, QStringLiteral("20240102"));
    QCOMPARE(act.period_end, QStringLiteral("20240131"));
    QCOMPARE(act.sum, 12.5);
    QCOMPARE(act.smet_name, QStringLiteral("Смета"));
    QCOMPARE(act.smet_id, qint64(9));
}

void TestDocActInfo::fromSqlRecordSum_data()
{
    QTest::addColumn<QVariant>("column");
    QTest::addColumn<double>("sum");

    QTest::newRow("real") << QVariant(12.5) << 12.5;
    QTest::newRow("decimal comma") << QVariant("12,5") << 12.5;
    // Builds "1", U+00A0, "234,5": the no-break space has to be dropped and the comma read as the
    // decimal point, giving 1234.5.
    QTest::newRow("grouped with no-break spaces")
        << QVariant(QStringLiteral("1") + QChar(0x00A0) + QStringLiteral("234,5")) << 1234.5;
    QTest::newRow("grouped with spaces") << QVariant("1 234.5") << 1234.5;
    QTest::newRow("not a number") << QVariant("много") << 0.0;
    QTest::newRow("NULL") << sqlNull() << 0.0;
}

void TestDocActInfo::fromSqlRecordSum()
{
    QFETCH(QVariant, column);
    QFETCH(double, sum);

    DocActInfo act;
    // A non-zero start shows that text such as "много" and NULL really set the sum to 0.0; a
    // record left untouched would still hold 99.
    act.sum = 99;
    // The row has a sum column and nothing else, so reading must also cope with the other columns
    // being absent.
    act.fromSqlRecord(sqlRecord({{"sum", column}}));
    QCOMPARE(act.sum, sum);
}

void TestDocActInfo::fromSqlRecordFields()
{
    DocActInfo act;
    act.fromSqlRecord(sqlRecord({{"id", 1},
                                 {"doc_id", 2},
                                 {"act_no", 7},
                                 {"date_create", "20240110"},
                                 {"period_begin", "20240101"},
                                 {"period_end", "20240131"},
                                 {"sum", "10"},
                                 {"smet_name", "в таблице"},
                                 {"smet_id", qlonglong(9000000000)}}));
    QCOMPARE(act.act_no, 7);
    QCOMPARE(act.date_create, QStringLiteral("20240110"));
    QCOMPARE(act.period_begin, QStringLiteral("20240101"));
    QCOMPARE(act.period_end, QStringLiteral("20240131"));
    QCOMPARE(act.sum, 10.0);
    // 9000000000 does not fit in 32 bits, so an id cut to int on the way would fail here.
    QCOMPARE(act.smet_id, qint64(9000000000));
    // The row does carry a smet_name, "в таблице", but the record must not take it: the name is
    // looked up when the XML is written.
    QVERIFY(act.smet_name.isNull());
}

void TestDocActInfo::sumFormat_data()
{
    QTest::addColumn<double>("sum");
    QTest::addColumn<QString>("text");

    const QChar group(0x00A0); // the Russian locale's group separator
    QTest::newRow("grouped") << 1234.5 << QString("1" + QString(group) + "234.50");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0.00");
    // The third decimal is rounded away, .891 to .89, and each group of three digits gets its own
    // separator.
    QTest::newRow("millions") << 1234567.891
                              << QString("1" + QString(group) + "234" + group + "567.89");
    QTest::newRow("negative") << -5.5 << QStringLiteral("-5.50");
}

void TestDocActInfo::sumFormat()
{
    QFETCH(double, sum);
    QFETCH(QString, text);

    FakeRecordSources caches;
    QDomDocument document;
    QDomElement parent = document.createElement("doc");
    DocActInfo(1, "", "", "", sum, "", 0).toXml(parent, document, caches);
    QCOMPARE(parent.firstChildElement("act_value").attribute("sum"), text);
}

void TestDocActInfo::domAndStreamCarryTheSameAttributesInOrder()
{
    FakeRecordSources caches;
    // The cached name differs from the record's own "своё", so the comparison fails if just one of
    // the two writers uses the record's name.
    caches.addDocument(5, -1, 2, "Смета 1");
    const DocActInfo act(3, "20240110", "20240101", "20240131", 1234.5, "своё", 5);
    const QStringList order{"act_no", "date_create", "period_begin", "period_end", "sum",
                            "smet_name", "smet_id"};

    const QString stream = streamXml([&](QXmlStreamWriter& w) { act.writeXml(w, caches); });
    // The stream reader reports attributes in the order they were written, so this side is where
    // the order is really tested.
    QXmlStreamReader reader(stream);
    reader.readNextStartElement(); // doc
    reader.readNextStartElement(); // act_value
    QCOMPARE(reader.name().toString(), QStringLiteral("act_value"));
    QStringList streamPairs;
    for (const QXmlStreamAttribute& attribute : reader.attributes())
        streamPairs << attribute.name().toString() + "=" + attribute.value().toString();

    QDomDocument document;
    QDomElement parent = document.createElement("doc");
    act.toXml(parent, document, caches);
    const QDomElement dom = parent.firstChildElement("act_value");
    // Catches an extra DOM attribute, which the lookup by name below would miss.
    QCOMPARE(dom.attributes().count(), order.size());
    QCOMPARE(streamPairs, attributeNamesAndValues(dom, order));
    QCOMPARE(parent.childNodes().count(), 1);
}

void TestDocActInfo::estimateNameComesFromTheCache()
{
    FakeRecordSources caches;
    const DocActInfo act(3, "", "", "", 1, "имя из запроса", 5);
    QDomDocument document;
    QDomElement parent = document.createElement("doc");

    // An estimate the documents cache no longer holds: an empty name.
    act.toXml(parent, document, caches);
    QDomElement written = parent.firstChildElement("act_value");
    // attribute() returns an empty string for a missing attribute too, so its presence is checked
    // first.
    QVERIFY(written.hasAttribute("smet_name"));
    QCOMPARE(written.attribute("smet_name"), QString());
    QCOMPARE(written.attribute("smet_id"), QStringLiteral("5"));

    caches.addDocument(5, -1, 2, "Смета 5");
    act.toXml(parent, document, caches);
    // The second toXml() appended another act_value to the same parent, so the new one is the
    // sibling after the first.
    written = written.nextSiblingElement("act_value");
    QCOMPARE(written.attribute("smet_name"), QStringLiteral("Смета 5"));
}

// The test runs on a QCoreApplication, without a display. The .moc include below is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDocActInfo)
#include "tst_docactinfo.moc"
