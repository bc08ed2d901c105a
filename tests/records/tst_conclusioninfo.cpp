/*
 * Checks a conclusion and the approvers' answers attached to it: default values, the overall state
 * worked out from the answers, the text shown for a result, and the conversions to and from XML
 * and SQL. The helpers answer and sampleConclusion build the input, and FakeRecordSources stands
 * for the users cache when names are written. A conclusion is stored in separate rows, one for the
 * document, one for its delivery and one per answer, and sqlRows goes through them in that order.
 */
#include "records/conclusioninfo.h"

#include "recordtesthelpers.h"
#include "sqlrecords.h"

#include <QtTest>

namespace {

// Called with a user and a result alone, it gives an answer with an empty comment and an invalid
// date, the shape of one that is still awaited.
ReconcilementInfo answer(qint64 userId, int result, const QString& comment = QString(),
                         const QDate& date = QDate())
{
    ReconcilementInfo entry;
    entry.user_id = userId;
    entry.result = qint8(result);
    entry.comment = comment;
    entry.date = date;
    return entry;
}

// Holds one complete answer, from user 8, and one waiting answer without comment or date, from
// user 50. Tests that walk the list therefore meet both the filled and the empty form; changing a
// value here means changing the expected XML and SQL rows too.
ConclusionInfo sampleConclusion()
{
    ConclusionInfo conclusion;
    conclusion.id = 30;
    conclusion.parent_id = 5;
    conclusion.date = QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7));
    conclusion.owner = 7;
    conclusion.name = "Заключение";
    conclusion.extension = "docx";
    conclusion.mail_list = QStringList{"a@example.org", "b@example.org"};
    conclusion.reconcilements = {answer(8, 1, "ок", QDate(2024, 3, 5)), answer(50, 0)};
    return conclusion;
}

} // namespace

class TestConclusionInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void reconcilementState_data();
    void reconcilementState();
    void resultText_data();
    void resultText();
    void answerXmlRoundTrip_data();
    void answerXmlRoundTrip();
    void answerFromEmptyElement();
    void toXml();
    void toXmlWithoutAnswers();
    void fromSqlRecord_data();
    void fromSqlRecord();
    void sqlRows();
};

void TestConclusionInfo::defaults()
{
    const ConclusionInfo conclusion;
    QCOMPARE(conclusion.id, qint64(0));
    QCOMPARE(conclusion.parent_id, qint64(0));
    QCOMPARE(conclusion.owner, qint64(0));
    QVERIFY(conclusion.date.isNull());
    QVERIFY(conclusion.name.isEmpty() && conclusion.mail_list.isEmpty());
    QVERIFY(conclusion.reconcilements.isEmpty());

    const ReconcilementInfo entry;
    QCOMPARE(entry.user_id, qint64(0));
    QCOMPARE(int(entry.result), 0);
    QVERIFY(entry.comment.isEmpty());
    QVERIFY(!entry.date.isValid());
}

void TestConclusionInfo::reconcilementState_data()
{
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("state");

    // Without answers the state is 0. One refusal (2) decides the state wherever it stands, so {1,
    // 0, 2} and {2, 1} both give 2. Otherwise all answers have to be 1 to give 1, and anything
    // else among them gives 3: {1, 5} counts as waiting, because 5 is not an agreement.
    QTest::newRow("no approvers") << QList<int>() << 0;
    QTest::newRow("agreed, agreed") << QList<int>({1, 1}) << 1;
    QTest::newRow("agreed, waiting") << QList<int>({1, 0}) << 3;
    QTest::newRow("agreed, waiting, refused") << QList<int>({1, 0, 2}) << 2;
    QTest::newRow("refused first") << QList<int>({2, 1}) << 2;
    QTest::newRow("all waiting") << QList<int>({0, 0}) << 3;
    QTest::newRow("unknown result") << QList<int>({1, 5}) << 3;
}

void TestConclusionInfo::reconcilementState()
{
    QFETCH(QList<int>, results);
    QFETCH(int, state);

    ConclusionInfo conclusion;
    qint64 user = 1;
    for (int result : results)
        conclusion.reconcilements << answer(user++, result);
    QCOMPARE(conclusion.reconcilementState(), state);
}

void TestConclusionInfo::resultText_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("showWaiting");
    QTest::addColumn<QString>("text");

    // The flag matters for result 0: it gives the waiting text with true and nothing with false.
    // Result 3 gives the waiting text even with false, and results outside 0 to 3, such as 4 and
    // -1, give an empty text even with true.
    QTest::newRow("agreed") << 1 << false << "Согласовано";
    QTest::newRow("refused") << 2 << true << "Отказано";
    QTest::newRow("still waiting") << 3 << false << "Ожидание";
    QTest::newRow("waiting shown") << 0 << true << "Ожидание";
    QTest::newRow("waiting hidden") << 0 << false << "";
    QTest::newRow("unknown") << 4 << true << "";
    QTest::newRow("negative") << -1 << true << "";
}

void TestConclusionInfo::resultText()
{
    QFETCH(int, result);
    QFETCH(bool, showWaiting);
    QFETCH(QString, text);
    QCOMPARE(ReconcilementInfo::resultText(result, showWaiting), text);
}

void TestConclusionInfo::answerXmlRoundTrip_data()
{
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("written");

    // Dates travel as yyyyMMdd. "2024-03-05" does not fit that form, so it reads as an invalid
    // date and goes out again as an empty text rather than as the text that came in.
    QTest::newRow("date") << "20240305" << QDate(2024, 3, 5) << "20240305";
    QTest::newRow("no date") << "" << QDate() << "";
    QTest::newRow("bad date") << "2024-03-05" << QDate() << "";
}

void TestConclusionInfo::answerXmlRoundTrip()
{
    QFETCH(QString, dateText);
    QFETCH(QDate, date);
    QFETCH(QString, written);

    QDomDocument document;
    QDomElement request = document.createElement("created_recon");
    // The id is larger than 32 bits can hold, so reading or writing it through an int would change
    // it.
    request.setAttribute("user_id", "9000000000");
    request.setAttribute("result", "2");
    request.setAttribute("comment", "исправить");
    // For the row without a date the attribute is left out altogether, which makes this the case
    // of a missing attribute, not of an empty one.
    if (!dateText.isEmpty())
        request.setAttribute("date", dateText);

    ReconcilementInfo entry;
    entry.fromXml(request);
    QCOMPARE(entry.user_id, qint64(9000000000));
    QCOMPARE(int(entry.result), 2);
    QCOMPARE(entry.comment, QStringLiteral("исправить"));
    QCOMPARE(entry.date, date);

    QDomElement reply = document.createElement("reconc_info");
    entry.toXml(reply);
    QCOMPARE(reply.attribute("user_id"), QStringLiteral("9000000000"));
    QCOMPARE(reply.attribute("result"), QStringLiteral("2"));
    QCOMPARE(reply.attribute("comment"), QStringLiteral("исправить"));
    // Checked apart from the value, since attribute() returns an empty text for a missing
    // attribute as well. The reply has to carry the date attribute even when there is no date.
    QVERIFY(reply.hasAttribute("date"));
    QCOMPARE(reply.attribute("date"), written);
    QCOMPARE(reply.attributes().count(), 4);
}

void TestConclusionInfo::answerFromEmptyElement()
{
    QDomDocument document;
    // Starts from a filled answer, so a field that fromXml skipped when its attribute is missing
    // would keep its old value and fail the comparison.
    ReconcilementInfo entry = answer(5, 1, "был", QDate(2024, 1, 1));
    entry.fromXml(document.createElement("reconc_info"));
    QVERIFY(entry == ReconcilementInfo());
}

void TestConclusionInfo::toXml()
{
    FakeRecordSources caches;
    // User 50 of the second answer is not added. The writer then takes everything about the user
    // from a default UserInfo, which is why the expected XML has user_id 0 and user_type -1 in
    // place of 50.
    caches.addUser(7, 2, 0, "ivanov", "Иванов", "инженер", "ПТО");
    caches.addUser(8, 2, 0, "petrov", "Петров", "сметчик", "ПТО");

    QDomDocument document;
    QDomElement element = document.createElement("conclusion");
    sampleConclusion().toXml(element, document, caches);

    // The expected text is joined to one line and then brought to canonical form. Attribute order
    // is thus free here, while the order of the two reconc_info elements still counts.
    const QString stream = canonicalXml(oneLine(QStringLiteral(R"(
        <conclusion id="30" parent_id="5" date="20240304050607" owner_id="7" owner_parent_id="2"
            owner_type="0" owner_login="ivanov" owner_fio="Иванов" owner_profession="инженер"
            owner_group="ПТО" name="Заключение" extension="docx"
            mail_list="a@example.org;b@example.org">
          <reconc_info user_id="8" user_parent_id="2" user_type="0" user_login="petrov"
              user_fio="Петров" user_profession="сметчик" user_group="ПТО" result="1" comment="ок"
              date="20240305"/>
          <reconc_info user_id="0" user_parent_id="0" user_type="-1" user_login="" user_fio=""
              user_profession="" user_group="" result="0" comment="" date=""/>
        </conclusion>)")));
    QCOMPARE(canonicalXml(element), stream);
}

void TestConclusionInfo::toXmlWithoutAnswers()
{
    // The author is no longer in the users cache; nobody to approve.
    const FakeRecordSources noUsers;
    ConclusionInfo conclusion;
    conclusion.owner = 7;
    QDomDocument document;
    QDomElement element = document.createElement("conclusion");
    conclusion.toXml(element, document, noUsers);
    QCOMPARE(element.attribute("owner_id"), QStringLiteral("0"));
    QCOMPARE(element.attribute("owner_type"), QStringLiteral("-1"));
    QVERIFY(element.hasAttribute("date") && element.attribute("date").isEmpty());
    QVERIFY(element.hasAttribute("mail_list") && element.attribute("mail_list").isEmpty());
    QVERIFY(element.firstChildElement().isNull());
}

void TestConclusionInfo::fromSqlRecord_data()
{
    QTest::addColumn<QVariant>("emails");
    QTest::addColumn<QStringList>("mailList");

    QTest::newRow("two addresses") << QVariant("a@x.org;b@x.org")
                                   << QStringList({"a@x.org", "b@x.org"});
    // Splitting keeps empty parts: two separators in a row leave an empty address between the
    // others, and an empty text gives a list with one empty address, not an empty list.
    QTest::newRow("two separators in a row") << QVariant("a@x.org;;b@x.org")
                                             << QStringList({"a@x.org", "", "b@x.org"});
    QTest::newRow("empty") << QVariant("") << QStringList({""});
}

void TestConclusionInfo::fromSqlRecord()
{
    QFETCH(QVariant, emails);
    QFETCH(QStringList, mailList);

    ConclusionInfo conclusion;
    // The answers have rows of their own, so reading the conclusion's record has to leave this one
    // in place; the size check at the end depends on it.
    conclusion.reconcilements << answer(1, 1);
    conclusion.fromSqlRecord(sqlRecord({{"id", 30},
                                        {"parent_id", 5},
                                        {"name", "Заключение"},
                                        {"extension", "pdf"},
                                        {"owner", 7},
                                        {"date", "20240304050607"},
                                        {"emails", emails}}));
    QCOMPARE(conclusion.id, qint64(30));
    QCOMPARE(conclusion.parent_id, qint64(5));
    QCOMPARE(conclusion.name, QStringLiteral("Заключение"));
    QCOMPARE(conclusion.extension, QStringLiteral("pdf"));
    QCOMPARE(conclusion.owner, qint64(7));
    QCOMPARE(conclusion.date, QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7)));
    QCOMPARE(conclusion.mail_list, mailList);
    QCOMPARE(conclusion.reconcilements.size(), 1);
}

void TestConclusionInfo::sqlRows()
{
    const ConclusionInfo conclusion = sampleConclusion();
    QStringList names;
    QVariantList values;
    // The document row carries neither addresses nor answers. The addresses go into the delivery
    // row below, joined with ";" and tied to the conclusion by doc_id.
    conclusion.toDocumentFields(names, values);
    QCOMPARE(names, QStringList({"id", "parent_id", "type", "name", "owner", "date", "extension"}));
    QCOMPARE(values, QVariantList({qint64(30), qint64(5), 11, "Заключение", qint64(7),
                                   "20240304050607", "docx"}));

    names.clear();
    values.clear();
    conclusion.toDeliveryFields(names, values);
    QCOMPARE(names, QStringList({"doc_id", "emails"}));
    QCOMPARE(values, QVariantList({qint64(30), "a@example.org;b@example.org"}));

    // No addresses are stored as an empty text, not as NULL.
    ConclusionInfo unaddressed = conclusion;
    unaddressed.mail_list.clear();
    names.clear();
    values.clear();
    unaddressed.toDeliveryFields(names, values);
    QCOMPARE(values.size(), 2);
    QCOMPARE(values.at(1).toString(), QString());
    // Needed beside the comparison above, because QString treats a null and an empty text as equal
    // there.
    QVERIFY(!values.at(1).toString().isNull());

    // An answer's row, read back as the cache reads doc_reconcilement.
    for (const ReconcilementInfo& entry : conclusion.reconcilements) {
        names.clear();
        values.clear();
        entry.toSqlFields(conclusion.id, names, values);
        QCOMPARE(names, QStringList({"doc_id", "user_id", "result", "comment", "date"}));
        // The names and values are paired into a record, so the reader finds fields by name. The
        // conclusion's id is passed to toSqlFields from outside, as the answer does not hold it.
        // The second answer shows that an invalid date survives the round trip.
        QVariantMap row;
        for (int i = 0; i < names.size(); ++i)
            row.insert(names.at(i), values.at(i));
        QCOMPARE(row.value("doc_id").toLongLong(), qint64(30));
        ReconcilementInfo loaded;
        loaded.fromSqlRecord(sqlRecord(row));
        QVERIFY(loaded == entry);
    }
}

QTEST_GUILESS_MAIN(TestConclusionInfo)
#include "tst_conclusioninfo.moc"
