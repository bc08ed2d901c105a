// A client's lists measured against their bound before they are split or
// read: the count of pieces is the count QString::split gives, a list at the
// bound passes and one past it does not, and lists that share a bound use
// it up between them.
#include "records/requestlist.h"

#include <QDomDocument>
#include <QtTest>

namespace {

// n pieces "x" joined by separator.
QString pieces(int n, const QString& separator)
{
    return QStringList(QVector<QString>(n, QStringLiteral("x")).toList()).join(separator);
}

} // namespace

class TestRequestList : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void sharedBound();
    void children_data();
    void children();
};

void TestRequestList::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("max");
    // Empty when refused.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty text is one empty piece") << "" << ";" << 1 << QStringList{""};
    QTest::newRow("empty pieces kept and counted") << ";a;;" << ";" << 4 << QStringList{"", "a", "", ""};
    QTest::newRow("one past") << ";a;;" << ";" << 3 << QStringList();
    QTest::newRow("two-character separator") << "a##b####c" << "##" << 4 << QStringList{"a", "b", "", "c"};
    QTest::newRow("a lone half of the separator does not split") << "a#b##c" << "##" << 2
                                                                 << QStringList{"a#b", "c"};
    QTest::newRow("at the default bound") << pieces(RequestList::kMaxEntries, ";") << ";"
                                          << RequestList::kMaxEntries
                                          << QStringList(QVector<QString>(RequestList::kMaxEntries, "x").toList());
    QTest::newRow("past the default bound") << pieces(RequestList::kMaxEntries + 1, ";") << ";"
                                            << RequestList::kMaxEntries << QStringList();
}

void TestRequestList::split()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(int, max);
    QFETCH(QStringList, expected);
    const QStringList untouched{"left", "as it was"};
    QStringList result = untouched;
    QCOMPARE(RequestList::split(text, separator, &result, max), !expected.isEmpty());
    QCOMPARE(result, expected.isEmpty() ? untouched : expected);
    QCOMPARE(RequestList::piecesWithin(text, separator, max), !expected.isEmpty());
}

// Each list takes its pieces from what is left (an empty text none); the
// one that finds too few left is refused and leaves the rest as it was.
void TestRequestList::sharedBound()
{
    int left = 5;
    QVERIFY(RequestList::takePieces("a;b", ";", &left));
    QCOMPARE(left, 3);
    QVERIFY(RequestList::takePieces("", ";", &left));
    QCOMPARE(left, 3);
    QVERIFY(!RequestList::takePieces("a;b;c;d", ";", &left));
    QCOMPARE(left, 3);
    QVERIFY(RequestList::takePieces(";;", ";", &left));
    QCOMPARE(left, 0);
    QVERIFY(!RequestList::takePieces("a", ";", &left));
    QVERIFY(RequestList::takePieces("", ";", &left));
}

void TestRequestList::children_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("max");
    QTest::addColumn<bool>("within");

    const QString mixed = QStringLiteral("<r><a/>text<b/><a><a/></a><!-- c --><a/></r>");
    QTest::newRow("only the named children count, not their own") << mixed << "a" << 3 << true;
    QTest::newRow("named, one past") << mixed << "a" << 2 << false;
    QTest::newRow("any name") << mixed << "" << 4 << true;
    QTest::newRow("any name, one past") << mixed << "" << 3 << false;
    QTest::newRow("none") << "<r/>" << "a" << 0 << true;
}

void TestRequestList::children()
{
    QFETCH(QString, xml);
    QFETCH(QString, tag);
    QFETCH(int, max);
    QFETCH(bool, within);
    QDomDocument document;
    QVERIFY(document.setContent(xml));
    QCOMPARE(RequestList::childrenWithin(document.documentElement(), tag, max), within);
}

QTEST_GUILESS_MAIN(TestRequestList)
#include "tst_requestlist.moc"
