// The cumulative-statement answers: the root with its result attributes,
// then one "item_info" per row or document in the order given, rows under
// their XML attribute names.
#include "CmdCreator/cumulstatementreplies.h"

#include "records/cumulstatementinfo.h"
#include "records/docinfo.h"
#include "replytesthelpers.h"

#include <QtTest>

namespace {

// smet_id is the same for every row and is not among the attributes replies() compares. The
// grounding is built from the id, so row(7, 4) carries "Обоснование 7", and the expected item
// strings have to follow that pattern.
QSharedPointer<CumulStatementInfo> row(qint64 id, qint8 type)
{
    auto result = QSharedPointer<CumulStatementInfo>::create();
    result->id = id;
    result->smet_id = 35;
    result->type = type;
    result->grounding = QStringLiteral("Обоснование %1").arg(id);
    return result;
}

// The path comes from the caller while the name follows the id; replies() compares the path but
// not the name. The record starts out as an Estimate, so a test that needs another type has to
// overwrite it afterwards.
DocInfo document(qint64 id, const QString& path)
{
    DocInfo record;
    record.id = id;
    record.parent_id = 3;
    record.type = DocInfo::Estimate;
    record.name = QStringLiteral("Смета %1").arg(id);
    record.path = path;
    return record;
}

// The root with only its attributes, canonical.
QString rootOnly(const QString& text)
{
    // The parse result is not looked at here, so replies() checks the text through tree() before
    // it calls this.
    QDomDocument read;
    read.setContent(text, false);
    // A shallow clone of an element keeps its attributes and drops its children. That lets the
    // result be compared with a self-closed root such as <command::create_text_row/>.
    QDomElement root = read.documentElement().cloneNode(false).toElement();
    return canonicalXml(root);
}

} // namespace

class tst_CumulStatementReplies : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void createdStatementOnTheRoot();

private:
    // Nothing is added to it in this class, so the document replies get their values from the
    // DocInfo fields the tests set.
    FakeRecordSources m_sources;
};

void tst_CumulStatementReplies::replies_data()
{
    // Root and items are separate columns because they are compared differently: the root with all
    // its attributes, the items by a chosen few.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("items");

    // The ids run 7, 3 and the types 4, 1, so a reply that sorted its rows would not match the
    // expected order.
    const CmdCreator::CumulStatementRows rows{row(7, 4), row(3, 1)};
    // Each string is the tag followed by those attributes named in replies() that the element has.
    // Rows list no path here and documents further down list no grounding.
    const QStringList rowItems{"item_info id=7 type=4 grounding=Обоснование 7",
                               "item_info id=3 type=1 grounding=Обоснование 3"};
    QTest::newRow("text row") << CmdCreator::createTextRow(rows) << "<command::create_text_row/>" << rowItems;
    QTest::newRow("no rows") << CmdCreator::createTextRow({}) << "<command::create_text_row/>" << QStringList();
    QTest::newRow("cut and paste") << CmdCreator::cutAndPasteRow(rows) << "<command::cut_and_paste_row/>" << rowItems;
    QTest::newRow("changes") << CmdCreator::showChangesCumulStatement(rows)
                             << "<command::show_changes_cumul_statement/>" << rowItems;
    // The code 4 differs from the number of rows, 2, so it has to come from the argument and not
    // from a count.
    QTest::newRow("estimates removed") << CmdCreator::removeEstimatesCumulStatement(rows, 4)
                                       << "<command::remove_estimates_cumul_statement result_remove_code=\"4\"/>"
                                       << rowItems;
    QTest::newRow("removal failed") << CmdCreator::removeEstimatesCumulStatement({}, -1)
                                    << "<command::remove_estimates_cumul_statement result_remove_code=\"-1\"/>"
                                    << QStringList();
    QTest::newRow("connected") << CmdCreator::createConnection(rows, 1)
                               << "<command::create_connection result_code=\"1\"/>" << rowItems;
    QTest::newRow("disconnected") << CmdCreator::breakConnection(rows, 0)
                                  << "<command::break_connection result_code=\"0\"/>" << rowItems;
    // 9000000000 does not fit in 32 bits, so the version must stay 64-bit all the way to the text.
    // The two flags differ, which would expose them being swapped.
    QTest::newRow("updated") << CmdCreator::updateCumulStatement(rows, 9000000000, true, false)
                             << "<command::update_cumul_statement version=\"9000000000\" is_new_version=\"1\""
                                " is_show_changes=\"0\"/>"
                             << rowItems;
    // The line break has to leave as &#10;, because an XML parser turns a raw one inside an
    // attribute into a space and the two lines would run together. The "<" must be escaped too,
    // while ">" may stand as it is.
    QTest::newRow("estimates for connect")
        << CmdCreator::getEstimatesForConnect(QStringLiteral("1;Смета;2\n3;Смета <3>;1"), QStringLiteral("НВ 1"), 35)
        << "<command::get_estimates_for_connect data_estimates_for_connect=\"1;Смета;2&#10;3;Смета &lt;3>;1\""
           " cs_name=\"НВ 1\" cs_id=\"35\"/>"
        << QStringList();

    // Again in descending id order, 12 before 11. DocInfo::Estimate is what appears as type=2.
    const QList<DocInfo> documents{document(12, QStringLiteral("A/Смета 12")), document(11, QStringLiteral("A/Смета 11"))};
    const QStringList documentItems{"item_info id=12 type=2 path=A/Смета 12", "item_info id=11 type=2 path=A/Смета 11"};
    QTest::newRow("folder") << CmdCreator::getFolderCumulStatement(documents, 3, m_sources)
                            << "<command::get_folder_cumul_statement parent_id=\"3\"/>" << documentItems;
    QTest::newRow("estimates") << CmdCreator::getEstimatesCumulStatement(documents, m_sources)
                               << "<command::get_estimates_cumul_statement/>" << documentItems;
}

void tst_CumulStatementReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, root);
    QFETCH(QStringList, items);

    QVERIFY2(!tree(text).startsWith(QLatin1String("not")), qPrintable(text));
    QCOMPARE(rootOnly(text), canonicalXml(root));
    // The leading :: is required: inside a QObject subclass a plain children would find
    // QObject::children() instead of the test helper.
    QCOMPARE(::children(text, {"id", "type", "grounding", "path"}), items);
    // The rows carry their XML names, never the SQL ones.
    QVERIFY(!text.contains(QLatin1String(" obosn=")));
}

void tst_CumulStatementReplies::createdStatementOnTheRoot()
{
    DocInfo statement = document(35, QStringLiteral("A/НВ"));
    // document() has made it an Estimate, so the type is replaced before the reply is built.
    statement.type = DocInfo::CumulativeStatement;
    const QString text = CmdCreator::createCumulativeStatement(statement, m_sources);

    QDomDocument read;
    QVERIFY(read.setContent(text, false));
    QCOMPARE(read.documentElement().tagName(), QStringLiteral("command::create_cumulative_statement"));
    QDomDocument reference;
    QDomElement element = reference.createElement(QStringLiteral("command::create_cumulative_statement"));
    reference.appendChild(element);
    // The expected root is filled by the record's own toXml(), so the comparison shows that the
    // reply is that record on the root and nothing more. It does not pin the individual
    // attributes, which is why the path is also checked against a literal below.
    statement.toXml(element, reference, m_sources);
    QCOMPARE(tree(text), canonicalXml(element));
    QCOMPARE(read.documentElement().attribute(QStringLiteral("path")), QStringLiteral("A/НВ"));
}

QTEST_GUILESS_MAIN(tst_CumulStatementReplies)
#include "tst_cumulstatementreplies.moc"
