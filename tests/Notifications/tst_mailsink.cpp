// The mail thread with the real sender: queued letters reach a real SMTP
// server in order, with their Cyrillic subjects and HTML bodies, and a stop
// sends what is queued before it returns.
#include "Notifications/mailthread.h"
#include "serversettings.h"

#include "smtpsinkprocess.h"
#include "testprogramdir.h"

#include <QJsonArray>
#include <QtTest>

// One test takes three letters through MailThread and over SMTP to the sink process, then compares
// what arrived with what was queued.
class tst_MailSink : public QObject
{
    Q_OBJECT

private slots:
    void lettersReachTheSink();

private:
    TestProgramDir m_dir;
    SmtpSinkProcess m_sink;
};

void tst_MailSink::lettersReachTheSink()
{
    QVERIFY(m_sink.start());
    ServerSettings::setHost(QStringLiteral("127.0.0.1"));
    // The sink's port is read here, so the sink must have been started first.
    ServerSettings::setPort(m_sink.port());
    ServerSettings::setLogin(QStringLiteral("robot"));
    ServerSettings::setPass(QStringLiteral("secret"));
    ServerSettings::setAddress(QStringLiteral("robot@x.ru"));
    ServerSettings::setSmtpAuthMode(1);
    ServerSettings::setSmtpSecureMode(1);

    MailThread thread;
    QList<mail> letters;
    for (int i = 1; i <= 3; ++i) {
        mail letter;
        letter.clear();
        letter.recipients << QStringLiteral("user%1@x.ru").arg(i);
        letter.subject = QStringLiteral("Изменение документа №%1").arg(i);
        letter.body = QStringLiteral("<html><body><p>Документ: Папка/Смета %1</p></body></html>").arg(i);
        letters << letter;
    }
    thread.ensureRunning();
    thread.addMails(letters);
    // Returns after the queue has been sent, so the sink can be read straight away without
    // waiting. Reading it before this call would race with the sending thread.
    thread.stopThread();

    const QList<QJsonObject> received = m_sink.takeLetters();
    QCOMPARE(received.size(), 3);
    // Matching by index checks the order as well as the content: letter i must arrive as number i.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(received.at(i).value("rcpt_tos").toArray().first().toString(), letters.at(i).recipients.first());
        QCOMPARE(received.at(i).value("subject").toString(), letters.at(i).subject);
        // The letters were numbered from 1 and the index runs from 0, so the body at index 0 must
        // contain the number 1.
        QVERIFY(received.at(i).value("html").toString().contains(QStringLiteral("Папка/Смета %1").arg(i + 1)));
        QCOMPARE(received.at(i).value("mail_from").toString(), QStringLiteral("robot@x.ru"));
    }
}

QTEST_GUILESS_MAIN(tst_MailSink)
#include "tst_mailsink.moc"
