// The pass every text from outside makes before a DOM reader sees it counts
// the nodes the tree would hold: a text of more than the bound
// (request_max_nodes, lowered here) is told apart from one of an unsafe
// shape, and the count is the tree's, checked against the DOM reader itself.
#include "safexml.h"
#include "serverports.h"
#include "testprogramdir.h"
#include "treenodes.h"

#include <QtTest>

#include <memory>

namespace {

const int kBound = 12;

// A root and nodes - 1 more of the kind, each made by piece(i).
QString within(int nodes, const std::function<QString(int)>& piece)
{
    QString text;
    for (int i = 1; i < nodes; ++i)
        text += piece(i);
    return QStringLiteral("<command::x>%1</command::x>").arg(text);
}

} // namespace

class tst_SafeXml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void nodesUpToTheBound_data();
    void nodesUpToTheBound();
    void countStopsPastTheBound();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

// Stored before anything reads it: the bound is read once.
void tst_SafeXml::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    writeServerSetting(QStringLiteral("request_max_nodes"), kBound);
    QCOMPARE(SafeXml::maxNodes(), kBound);
}

void tst_SafeXml::nodesUpToTheBound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("nodes");
    for (const int nodes : {kBound, kBound + 1}) {
        const char* at = nodes > kBound ? "past the bound" : "at the bound";
        QTest::addRow("elements, %s", at) << within(nodes, [](int) { return QStringLiteral("<a/>"); }) << nodes;
        QString attributes = QStringLiteral("<command::x");
        for (int i = 1; i < nodes; ++i)
            attributes += QStringLiteral(" a%1=\"\"").arg(i);
        QTest::addRow("attributes, %s", at) << attributes + QStringLiteral("/>") << nodes;
        QTest::addRow("pieces of text, %s", at)
            << within(nodes, [](int i) { return i % 2 ? QStringLiteral("t") : QStringLiteral("<![CDATA[c]]>"); })
            << nodes;
        QTest::addRow("comments and instructions, %s", at)
            << within(nodes, [](int i) { return i % 2 ? QStringLiteral("<!--c-->") : QStringLiteral("<?p i?>"); })
            << nodes;
        // White space alone between elements makes no node.
        QTest::addRow("spaced elements, %s", at)
            << within(nodes, [](int) { return QStringLiteral("\n  <a/> "); }) << nodes;
        QTest::addRow("behind an XML declaration, %s", at)
            << QStringLiteral("<?xml version=\"1.0\"?>") + within(nodes - 1, [](int) { return QStringLiteral("<a/>"); })
            << nodes;
    }
}

void tst_SafeXml::nodesUpToTheBound()
{
    QFETCH(QString, text);
    QFETCH(int, nodes);
    QCOMPARE(TreeNodes::of(text), nodes);
    const bool past = nodes > kBound;
    QString reason;
    QCOMPARE(SafeXml::scan(text, &reason), past ? SafeXml::Scan::TooManyNodes : SafeXml::Scan::Safe);
    QString why;
    QCOMPARE(SafeXml::isSafe(text, &why), !past);
    if (past) {
        QCOMPARE(reason, QStringLiteral("more than %1 nodes").arg(kBound));
        QCOMPARE(why, reason);
    }
}

// The count ends where it passes the bound, so what comes after is never
// read; the shape, checked over the whole text first, is still refused as
// unsafe.
void tst_SafeXml::countStopsPastTheBound()
{
    const QString past = within(kBound + 1, [](int) { return QStringLiteral("<a/>"); }).chopped(13);
    QString reason;
    QCOMPARE(SafeXml::scan(past + QStringLiteral("<b c=\"unclosed"), &reason), SafeXml::Scan::TooManyNodes);
    QCOMPARE(SafeXml::scan(past + QStringLiteral("<b>").repeated(SafeXml::kMaxDepth + 1), &reason),
             SafeXml::Scan::TooManyNodes);
    QString wide = QStringLiteral("<b");
    for (int i = 0; i <= SafeXml::maxAttributes(); ++i)
        wide += QStringLiteral(" a%1=\"\"").arg(i);
    QCOMPARE(SafeXml::scan(past + wide + QStringLiteral("/>"), &reason), SafeXml::Scan::Unsafe);
    QCOMPARE(reason, QStringLiteral("element with more than %1 attributes").arg(SafeXml::maxAttributes()));
}

QTEST_GUILESS_MAIN(tst_SafeXml)
#include "tst_safexml.moc"
