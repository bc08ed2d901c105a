// Peer-sent texts on their way into the log: short, and without passwords.
#include "requestlog.h"

#include <QtTest>

// Each row of secretsAreMasked pairs a request text with the exact line requestTextForLog must
// make of it; longTextsAreCut takes the case where the length limit falls inside a secret.
class tst_RequestLog : public QObject
{
    Q_OBJECT

private slots:
    void secretsAreMasked_data();
    void secretsAreMasked();
    void longTextsAreCut();
};

void tst_RequestLog::secretsAreMasked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("password") << "<command::login login=\"ivan\" password=\"s3cret\"/>"
                              << "<command::login login=\"ivan\" password=\"***\"/>";
    // Names match in either case and with something in front of them. Single quotes come back as
    // double ones, while the blanks around the equals sign stay.
    QTest::newRow("any case, single quotes, blanks")
        << "<x OLD_PASS = 'a b' newPassword='c'/>" << "<x OLD_PASS = \"***\" newPassword=\"***\"/>";
    QTest::newRow("pwd") << "<x pwd=\"1\" id=\"2\"/>" << "<x pwd=\"***\" id=\"2\"/>";
    // Without quotes the value ends at the next blank, so the word after it survives.
    QTest::newRow("unquoted, not XML") << "login=ivan password=s3cret end"
                                       << "login=ivan password=\"***\" end";
    QTest::newRow("nothing secret") << "<command::is_alive session_id=\"1_2\"/>"
                                    << "<command::is_alive session_id=\"1_2\"/>";
}

void tst_RequestLog::secretsAreMasked()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Utils::requestTextForLog(text), shown);
}

void tst_RequestLog::longTextsAreCut()
{
    const QString head = QStringLiteral("<command::login login=\"ivan\" ");
    // The cut falls inside the password's value.
    const QString padding(Utils::kRequestLogLength - head.size() - 13, QLatin1Char(' '));
    // Head and padding stop 13 characters short of the limit and the name, equals sign and quote
    // take 10, so 3 characters of the value lie before the cut and must still be masked.
    const QString text = head + padding + QStringLiteral("password=\"") + QString(5000, QLatin1Char('q'))
                         + QStringLiteral("\"/>");
    const QString shown = Utils::requestTextForLog(text);
    QVERIFY(!shown.contains(QLatin1Char('q')));
    QVERIFY(shown.contains(QStringLiteral("password=\"***\"")));
    QVERIFY(shown.endsWith(QStringLiteral("... (%1 characters)").arg(text.size())));
    // The 40 spare characters hold the mask and the closing note with the full length.
    QVERIFY(shown.size() < Utils::kRequestLogLength + 40);
}

QTEST_GUILESS_MAIN(tst_RequestLog)
#include "tst_requestlog.moc"
