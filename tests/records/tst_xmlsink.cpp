/*
 * Checks that the stream, DOM and text forms of XmlSink write the same XML for one fixed sequence
 * of calls. The stream form is the reference: its attribute order and its exact text are compared
 * with literals, and the other two forms are then compared with its output. The sequence takes the
 * sink by its base type, so a change to it reaches each test and the literals too.
 */
#include "records/userinfo.h"
#include "records/xmlsink.h"
#include "records/xmltextwriter.h"

#include "recordtesthelpers.h"

#include <QtTest>

namespace {

// Writes the same content through a sink: attributes, a user in the given
// order, nested children and attribute values.
void writeSample(XmlSink& sink, XmlSink::UserOrder order)
{
    // The values all differ, so two swapped fields show up in the output. The division comes out
    // as owner_group.
    UserInfo user;
    user.id = 7;
    user.parent_id = 2;
    user.type = 1;
    user.login = "ПТО";
    user.fio = "ф";
    user.profession = "п";
    user.division = "д";
    sink.attribute("number", qint64(-5));
    sink.flag("on", true);
    sink.user(QStringLiteral("owner"), user, order);
    sink.startChild(QStringLiteral("child"));
    sink.attribute("a", QStringLiteral("1"));
    sink.startChild(QStringLiteral("grandchild"));
    sink.endChild();
    // Closes child after grandchild; without it the attribute values would land inside child
    // instead of beside it.
    sink.endChild();
    // The ids go in as 9, 2 and the expected text has 2, 9: the output is ordered by id.
    sink.attrValues({{9, "девять"}, {2, "два"}});
}

} // namespace

class TestXmlSink : public QObject
{
    Q_OBJECT

private slots:
    void userOrders_data();
    void userOrders();
    void domAndStreamFormsAgree();
    void textAndStreamFormsAgree();
};

void TestXmlSink::userOrders_data()
{
    // The order travels as an int, a type QFETCH knows without registering the enum, and is cast
    // back in the test.
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("id, parent, type, texts")
        << int(XmlSink::UserOrder::IdParentTypeTexts)
        << QStringList({"number", "on", "owner_id", "owner_parent_id", "owner_type",
                        "owner_login", "owner_fio", "owner_profession", "owner_group"});
    QTest::newRow("id, texts, type, parent")
        << int(XmlSink::UserOrder::IdTextsTypeParent)
        << QStringList({"number", "on", "owner_id", "owner_login", "owner_fio",
                        "owner_profession", "owner_group", "owner_type", "owner_parent_id"});
}

void TestXmlSink::userOrders()
{
    QFETCH(int, order);
    QFETCH(QStringList, names);

    const QString xml = streamXml([&](QXmlStreamWriter& writer) {
        StreamXmlSink sink(writer);
        writeSample(sink, XmlSink::UserOrder(order));
    });
    QCOMPARE(attributeNames(xml), names);
}

void TestXmlSink::domAndStreamFormsAgree()
{
    const QString stream = streamXml([](QXmlStreamWriter& writer) {
        StreamXmlSink sink(writer);
        writeSample(sink, XmlSink::UserOrder::IdParentTypeTexts);
    });
    QCOMPARE(stream, oneLine(QStringLiteral(R"(
        <doc number="-5" on="1" owner_id="7" owner_parent_id="2" owner_type="1" owner_login="ПТО"
            owner_fio="ф" owner_profession="п" owner_group="д">
          <child a="1"><grandchild/></child>
          <attr_value attr_id="2" value="два"/>
          <attr_value attr_id="9" value="девять"/>
        </doc>)")));

    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("doc"));
    DomXmlSink sink(root);
    writeSample(sink, XmlSink::UserOrder::IdParentTypeTexts);
    // QDom does not keep the order in which attributes were set, so both sides are made canonical
    // before they are compared.
    QCOMPARE(canonicalXml(root), canonicalXml(stream));
}

void TestXmlSink::textAndStreamFormsAgree()
{
    const QString stream = streamXml([](QXmlStreamWriter& writer) {
        StreamXmlSink sink(writer);
        writeSample(sink, XmlSink::UserOrder::IdTextsTypeParent);
    });
    XmlTextWriter writer;
    // The sink writes only into an open element, so the root is opened and closed here by hand to
    // match the stream's doc.
    writer.writeStartElement(QStringLiteral("doc"));
    TextXmlSink sink(writer);
    writeSample(sink, XmlSink::UserOrder::IdTextsTypeParent);
    writer.writeEndElement();
    // Compared as raw text, so attribute order and escaping count too.
    QCOMPARE(writer.text(), stream);
}

QTEST_GUILESS_MAIN(TestXmlSink)
#include "tst_xmlsink.moc"
