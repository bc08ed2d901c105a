// The common reply messages and the two text forms every builder follows.
#include "CmdCreator/cmdcreator.h"

#include <QDomDocument>
#include <QXmlStreamWriter>
#include <QtTest>

// Checks the short common replies and the rules of the two text forms, tree and stream, along with
// the wrapper that joins finished messages into one. The short replies are parsed and compared by
// content, while the form tests compare the exact text, because indentation, line breaks and
// attribute order are what they are about. The tests share no state and can run in any order.
class tst_CmdCreator : public QObject
{
    Q_OBJECT

private slots:
    void commonReplies_data();
    void commonReplies();
    void treeFormIndentsChildrenByOne();
    void treeFormValuesComeBackUnchanged();
    void streamFormKeepsOrderOnOneLine();
    void combinedCommand_data();
    void combinedCommand();
};

// The expected text is the tag followed by name=value pairs in sorted order, the same shape
// commonReplies builds from the parsed reply.
void tst_CmdCreator::commonReplies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("is alive") << CmdCreator::isAlive() << "command::is_alive";
    QTest::newRow("error 12") << CmdCreator::informationError(12, true)
                              << "information::error code=12 removeTab=1";
    QTest::newRow("error, tab kept") << CmdCreator::informationError(10, false)
                                     << "information::error code=10 removeTab=0";
    QTest::newRow("session replaced") << CmdCreator::sessionNotFound(true)
                                      << "command::session_not_found replaced=1";
    QTest::newRow("session gone") << CmdCreator::sessionNotFound(false)
                                  << "command::session_not_found replaced=0";
    // The id does not fit in 32 bits, so a narrowing on its way to the text would show. The second
    // argument, -1, is perms and the third is parent_perms.
    QTest::newRow("access denied, unknown document")
        << CmdCreator::accessDenied(Q_INT64_C(9000000000), -1, false)
        << "command::access_denied id=9000000000 parent_perms=0 perms=-1";
    QTest::newRow("access denied") << CmdCreator::accessDenied(5, 1, true)
                                   << "command::access_denied id=5 parent_perms=1 perms=1";
    QTest::newRow("access blocked") << CmdCreator::accessBlocked(-7) << "command::access_blocked id=-7";
    QTest::newRow("find error") << CmdCreator::findError(-3, 77) << "command::find_error code=-3 item_id=77";
}

// The order of attributes is the XML writer's, so a message is compared as
// its tag and its attributes in name order. Each is one empty-element tag on
// a line of its own.
void tst_CmdCreator::commonReplies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Checked on the raw text, since the parsed document no longer shows the line break or whether
    // the tag was written as an empty element.
    QVERIFY2(text.startsWith('<') && text.endsWith("/>\n") && text.count('\n') == 1, qPrintable(text));
    QDomDocument read;
    // The false turns namespace processing off; the double colon in the message names does not fit
    // a prefixed name.
    QVERIFY(read.setContent(text, false));
    const QDomElement root = read.documentElement();
    QVERIFY(!root.hasChildNodes());
    QStringList parts{root.tagName()};
    QStringList attributes;
    const QDomNamedNodeMap map = root.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes << map.item(i).nodeName() + '=' + map.item(i).nodeValue();
    attributes.sort();
    QCOMPARE((parts + attributes).join(' '), expected);
}

// No element here has more than one attribute, so the exact comparison does not depend on the
// writer's attribute order.
void tst_CmdCreator::treeFormIndentsChildrenByOne()
{
    CmdCreator::TreeMessage message(QStringLiteral("command::list"));
    message.root().setAttribute(QStringLiteral("count"), 2);
    // appendChild returns the new element, which serves as the parent of the next level: item is
    // indented by one space and part by two.
    QDomElement item = message.appendChild(message.root(), QStringLiteral("item"));
    item.setAttribute(QStringLiteral("id"), 1);
    message.appendChild(item, QStringLiteral("part"));
    message.appendChild(message.root(), QStringLiteral("item"));
    QCOMPARE(message.text(), QStringLiteral("<command::list count=\"2\">\n"
                                            " <item id=\"1\">\n"
                                            "  <part/>\n"
                                            " </item>\n"
                                            " <item/>\n"
                                            "</command::list>\n"));
}

void tst_CmdCreator::treeFormValuesComeBackUnchanged()
{
    // Holds both kinds of quotes, markup characters, a non-Latin letter and a tab. By the XML
    // rules a raw tab in an attribute is read as a space, so it has to be escaped to come back.
    const QString value = QStringLiteral("a<b & \"c\" 'd' > Ж\tend");
    CmdCreator::TreeMessage message(QStringLiteral("command::doc_info"));
    message.root().setAttribute(QStringLiteral("name"), value);
    QDomDocument read;
    QVERIFY(read.setContent(message.text(), false));
    QCOMPARE(read.documentElement().tagName(), QStringLiteral("command::doc_info"));
    QCOMPARE(read.documentElement().attribute(QStringLiteral("name")), value);
}

// The attributes are written z before a, so sorting them would fail. The callback leaves the root
// open, and the expected text still has its end tag.
void tst_CmdCreator::streamFormKeepsOrderOnOneLine()
{
    const QString text = CmdCreator::streamMessage([](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("command::create_doc"));
        writer.writeAttribute(QStringLiteral("z"), QStringLiteral("1"));
        writer.writeAttribute(QStringLiteral("a"), QStringLiteral("<&>"));
        // Attributes written after writeEmptyElement belong to that element, so id goes to doc and
        // not to the root.
        writer.writeEmptyElement(QStringLiteral("doc"));
        writer.writeAttribute(QStringLiteral("id"), QStringLiteral("4"));
    });
    QCOMPARE(text, QStringLiteral("<?xml version=\"1.0\"?><command::create_doc z=\"1\" a=\"&lt;&amp;&gt;\">"
                                  "<doc id=\"4\"/></command::create_doc>\n"));
}

// Each part keeps its own final line break inside the wrapper, and an empty list gives a start and
// an end tag with nothing between.
void tst_CmdCreator::combinedCommand_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList() << "<combined_command></combined_command>";
    QTest::newRow("two") << QStringList{CmdCreator::isAlive(), CmdCreator::accessBlocked(3)}
                         << "<combined_command><command::is_alive/>\n"
                            "<command::access_blocked id=\"3\"/>\n</combined_command>";
}

void tst_CmdCreator::combinedCommand()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, expected);
    const QString text = CmdCreator::combinedCommand(parts);
    QCOMPARE(text, expected);
    QDomDocument read;
    QVERIFY(read.setContent(text, false));
    // The line breaks between the parts must not count as child nodes: two messages give exactly
    // two children.
    QCOMPARE(read.documentElement().childNodes().size(), parts.size());
}

QTEST_GUILESS_MAIN(tst_CmdCreator)
#include "tst_cmdcreator.moc"
