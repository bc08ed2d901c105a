// The news digest with the notice of a scheduled stop, and the notification
// settings answers.
#include "CmdCreator/newsreplies.h"

#include "replytesthelpers.h"
#include "sessions/sessionregistry.h"

#include <QtTest>

// Checks the news digest and the notification answers with data-driven tests. lastNews builds its
// reply in the test body because the result depends on the registry state it sets first; the
// notification rows need no such state, so they carry finished text that the body just compares.
class tst_NewsReplies : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void lastNews_data();
    void lastNews();
    void notificationReplies_data();
    void notificationReplies();
};

// Qt Test calls this after each data row as well. The registry is one shared instance, so without
// the reset a stop or loading state would carry over into the next row.
void tst_NewsReplies::cleanup()
{
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
}

void tst_NewsReplies::lastNews_data()
{
    QTest::addColumn<QStringList>("news");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("expected");

    // The tags and the ampersand exercise attribute escaping: < is expected as &lt; and & as
    // &amp;, while > stays as it is.
    const QStringList two{QStringLiteral("<b>Документ</b> изменён"), QStringLiteral("Проверка & замечания")};
    // lastNews sets a stop time for this row too, so the bare element shows that a stop time alone
    // adds no notice; the state has to be StateStopScheduled.
    QTest::newRow("nothing") << QStringList() << int(SessionRegistry::StateRunning) << "<command::show_last_news/>";
    QTest::newRow("stop only") << QStringList() << int(SessionRegistry::StateStopScheduled)
                               << "<command::show_last_news><prepareStopServer timeStop=\"12:15:00\"/>"
                                  "</command::show_last_news>";
    QTest::newRow("news and stop")
        << two << int(SessionRegistry::StateStopScheduled)
        << "<command::show_last_news><news str=\"&lt;b>Документ&lt;/b> изменён\"/>"
           "<news str=\"Проверка &amp; замечания\"/><prepareStopServer timeStop=\"12:15:00\"/></command::show_last_news>";
    QTest::newRow("news while loading")
        << two << int(SessionRegistry::StateLoading)
        << "<command::show_last_news><news str=\"&lt;b>Документ&lt;/b> изменён\"/>"
           "<news str=\"Проверка &amp; замечания\"/></command::show_last_news>";
}

void tst_NewsReplies::lastNews()
{
    QFETCH(QStringList, news);
    QFETCH(int, state);
    QFETCH(QString, expected);

    SessionRegistry::instance()->setStopTime(QStringLiteral("12:15:00"));
    SessionRegistry::instance()->setServerState(state);
    const QString text = CmdCreator::showLastNews(news);
    COMPARE_TREE(text, expected);
    // HTML reaches the client as it was written.
    QDomDocument read;
    // Namespace processing is off because a tag name with two colons, such as
    // command::show_last_news, is not a valid qualified name.
    QVERIFY(read.setContent(text, false));
    const QDomElement first = read.documentElement().firstChildElement(QStringLiteral("news"));
    // With no news, first is a null element with an empty attribute and value(0) is an empty
    // string, so the check holds for those rows too.
    QCOMPARE(first.attribute(QStringLiteral("str")), news.value(0));
}

void tst_NewsReplies::notificationReplies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("switched off") << CmdCreator::notificationStatusOff({"12", "7", "x"})
                                  << "<command::notification_status_off><item id=\"12\"/><item id=\"7\"/>"
                                     "<item id=\"x\"/></command::notification_status_off>";
    QTest::newRow("nothing switched off") << CmdCreator::notificationStatusOff({})
                                          << "<command::notification_status_off/>";
    QTest::newRow("settings")
        << CmdCreator::showNotificationSettings(QStringLiteral("a@x.ru"),
                                                {{12, QStringLiteral("Объект/Смета")}, {3, QStringLiteral("Папка")}})
        << "<command::show_notification_settings email=\"a@x.ru\"><item id=\"12\" name=\"Объект/Смета\"/>"
           "<item id=\"3\" name=\"Папка\"/></command::show_notification_settings>";
    // A null address is expected as an empty email attribute, not as a missing one.
    QTest::newRow("no settings") << CmdCreator::showNotificationSettings(QString(), {})
                                 << "<command::show_notification_settings email=\"\"/>";
}

void tst_NewsReplies::notificationReplies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
}

QTEST_GUILESS_MAIN(tst_NewsReplies)
#include "tst_newsreplies.moc"
