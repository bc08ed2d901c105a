// Document codes from the code mask, and which kinds the mask applies to.
#include "Cache/docattrscache.h"
#include "Cache/doccodemask.h"
#include "serversettings.h"

#include "storagedbfile.h"

#include <QtTest>

class TestDocCodeMask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void makeCode_data();
    void makeCode();
    void attributeIds_data();
    void attributeIds();
    void appliesToDocType_data();
    void appliesToDocType();
    void maskIsReadAtEveryCall();

private:
    StorageDbFile m_file;
};

// One database serves all the tests, since none of them changes the definitions.
void TestDocCodeMask::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    // Attribute 3 applies to estimates, 5 to plain documents, 7 to both.
    QVERIFY(m_file.db().execAll({"INSERT INTO doc_attributes (id, name, type, doc_types) VALUES (3, 'a', 0, '2;')",
                                 "INSERT INTO doc_attributes (id, name, type, doc_types) VALUES (5, 'b', 0, '1;')",
                                 "INSERT INTO doc_attributes (id, name, type, doc_types) VALUES (7, 'c', 0, '1;2;')"}));
    // appliesToDocType() has no argument for the definitions and takes them from this cache, so
    // they must be loaded first; makeCode() is handed its values instead.
    QVERIFY(DocAttrsCache::instance()->init(m_file.db().db()));
}

void TestDocCodeMask::cleanupTestCase()
{
    m_file.remove();
}

// The values 3 = ПР, 7 = 12 and 9 empty, the id 58 and the date
// 20240311094500, unless a row says otherwise.
void TestDocCodeMask::makeCode_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<QString>("code");
    QTest::newRow("attribute and id") << "<3>-<ID>" << qint64(58) << "ПР-58";
    QTest::newRow("the whole stamp") << "<YYYY>/<7>" << qint64(58) << "20240311094500/12";
    QTest::newRow("literal and id") << "Д<ID>" << qint64(58) << "Д58";
    // A token whose value is empty empties the whole code, so no code with a gap such as "58-" is
    // made. A missing value, in the next row, does the same.
    QTest::newRow("empty value") << "<ID>-<9>" << qint64(58) << "";
    QTest::newRow("no value") << "<ID>-<5>" << qint64(58) << "";
    // A token may occur once; a repeated one empties the code, and so does a repeated attribute
    // further down.
    QTest::newRow("token twice") << "<ID>/<ID>" << qint64(58) << "";
    QTest::newRow("stray bracket") << "A<B" << qint64(58) << "";
    QTest::newRow("no tokens") << "plain" << qint64(58) << "plain";
    // The id -1 means that no id is given: the token then stays in the code as text instead of
    // emptying it.
    QTest::newRow("id not given") << "<ID>" << qint64(-1) << "<ID>";
    QTest::newRow("empty mask") << "" << qint64(58) << "";
    QTest::newRow("lower case") << "<id>" << qint64(58) << "";
    QTest::newRow("attribute twice") << "<3><3>" << qint64(58) << "";
    // Tokens are matched by their exact text, so <07> does not find the value of 7, although
    // getMaskAttrIds() reads the same token as 7.
    QTest::newRow("leading zero") << "<07>" << qint64(58) << "";
    // Brackets that come from a value do not count as stray ones; only those of the mask itself
    // empty the code.
    QTest::newRow("value with brackets") << "<ID>:<4>" << qint64(58) << "58:<x>";
}

void TestDocCodeMask::makeCode()
{
    QFETCH(QString, mask);
    QFETCH(qint64, docId);
    QFETCH(QString, code);
    // Value 4 looks like a token itself, for the row about brackets; 5 is absent, for the row
    // without a value.
    const QMap<qint64, QString> values{{3, "ПР"}, {4, "<x>"}, {7, "12"}, {9, ""}};
    QCOMPARE(DocCodeMask::makeCode(mask, values, docId, "20240311094500"), code);
}

void TestDocCodeMask::attributeIds_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("ids");
    // The ids are joined by three semicolons in the order of the mask, and a repeated id is kept,
    // as a later row shows.
    QTest::newRow("two") << "<3>-<12>" << "3;;;12";
    QTest::newRow("none") << "<ID><YYYY>" << "";
    QTest::newRow("empty mask") << "" << "";
    QTest::newRow("repeated") << "<3><3>" << "3;;;3";
    QTest::newRow("leading zero") << "<07>" << "7";
}

void TestDocCodeMask::attributeIds()
{
    QFETCH(QString, mask);
    QFETCH(QString, ids);
    QCOMPARE(DocCodeMask::getMaskAttrIds(mask), ids);
}

void TestDocCodeMask::appliesToDocType_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("applies");
    QTest::newRow("empty mask") << "" << 2 << false;
    QTest::newRow("kind 0") << "<ID>" << 0 << false;
    // No definition mentions kind 35; a mask without attribute tokens applies to it all the same.
    QTest::newRow("no attributes") << "Д<ID>" << 35 << true;
    // Counted as a mask without attributes here, although makeCode() returns an empty code for it.
    QTest::newRow("lower case is literal") << "<id>" << 1 << true;
    // Attribute 9 has no definition, so it applies to no kind.
    QTest::newRow("undefined attribute") << "<9>" << 2 << false;
    QTest::newRow("not for the kind") << "<5>" << 2 << false;
    QTest::newRow("for the kind") << "<5>" << 1 << true;
    // All the attributes must apply: 3 fits kind 2, but 5 is only for kind 1, and that rules the
    // mask out.
    QTest::newRow("one of two not for the kind") << "<3>-<5>" << 2 << false;
    QTest::newRow("both for the kind") << "<3>-<7>" << 2 << true;
    QTest::newRow("leading zero names 7") << "<07>" << 1 << true;
}

void TestDocCodeMask::appliesToDocType()
{
    QFETCH(QString, mask);
    QFETCH(int, kind);
    QFETCH(bool, applies);
    QCOMPARE(DocCodeMask::appliesToDocType(mask, kind), applies);
}

void TestDocCodeMask::maskIsReadAtEveryCall()
{
    // Holds only as long as no test before this one sets a mask.
    QVERIFY(DocCodeMask::getMask().isEmpty());
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped("<ID>"));
    QCOMPARE(DocCodeMask::getMask(), QStringLiteral("<ID>"));
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped("<3>-<ID>"));
    QCOMPARE(DocCodeMask::getMask(), QStringLiteral("<3>-<ID>"));
}

QTEST_GUILESS_MAIN(TestDocCodeMask)
#include "tst_doccodemask.moc"
