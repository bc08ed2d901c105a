// Cell texts of the letters.
#include "Notifications/mailutils.h"

#include <QtTest>

// Passes one text per row through MailUtils::toHtml() and compares the whole result, which pins
// both what is replaced and what is left alone.
class tst_MailUtils : public QObject
{
    Q_OBJECT

private slots:
    void toHtml_data();
    void toHtml();
};

void tst_MailUtils::toHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    // Only a text of no length is replaced; the single blank in the next row is kept.
    QTest::newRow("empty keeps the cell") << QString() << QStringLiteral("&nbsp;");
    QTest::newRow("blank stays a blank") << QStringLiteral(" ") << QStringLiteral(" ");
    QTest::newRow("plain text") << QStringLiteral("Смета №5") << QStringLiteral("Смета №5");
    QTest::newRow("markup is escaped") << QStringLiteral("<b>\"A&B\"</b>")
                                       << QStringLiteral("&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;");
    // Input is taken as plain text, never as finished HTML, so converting a text twice would show
    // its entities to the reader.
    QTest::newRow("entities are escaped again") << QStringLiteral("&nbsp;") << QStringLiteral("&amp;nbsp;");
    QTest::newRow("apostrophe and line break stay") << QStringLiteral("O'Neil\nдом") << QStringLiteral("O'Neil\nдом");
}

void tst_MailUtils::toHtml()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(MailUtils::toHtml(text), html);
}

QTEST_GUILESS_MAIN(tst_MailUtils)
#include "tst_mailutils.moc"
