// Letters per second through the mail thread (a fresh SmtpSender per letter,
// settings read per letter, as the server sends) into a local SMTP sink, next
// to a plain libcurl loop sending the same letters to the same sink in the
// same run, and the ratio of the two.
//
//   mail_bench [--letters N] [--repeat R] [--dir PATH]
//
// The sink is the tests' one (tests/support/smtpsink.py on python3-aiosmtpd,
// which keeps each letter as a JSON file), so both ways pay the same for the
// receiving end. The plain loop opens one connection per letter as the mail
// thread does, with the message built once up front. PATH is where the
// scratch program directory (the settings the mail thread reads) is made.
// Each of the R rounds runs both ways in alternating order; the best round of
// each way counts.

#include "Notifications/mailthread.h"
#include "serversettings.h"
#include "smtp/mail.h"

#include "smtpsinkprocess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace {

const char* const kSender = "robot@example.com";

QList<mail> letters(int count)
{
    QList<mail> list;
    for (int i = 0; i < count; ++i) {
        mail letter;
        letter.clear();
        letter.recipients << QStringLiteral("user%1@example.com").arg(i % 50);
        letter.body = QStringLiteral("<html><body><p>Документ: Сметы/Объект %1/Смета.xlsx<br/>Пользователь: "
                                     "Иванов И. И. (ivanov)<br/>Добавил версию номер %2<br/>Дата: 05.03.2024</p>"
                                     "</body></html>")
                          .arg(i)
                          .arg(i % 7 + 2);
        list << letter;
    }
    return list;
}

// The same letter as a finished message: headers and the HTML body.
QByteArray message(const mail& letter)
{
    return QByteArray("From: ") + kSender + "\r\nTo: " + letter.recipients.first().toUtf8()
           + "\r\nSubject: \r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=UTF-8\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\n"
           + letter.body.toUtf8() + "\r\n";
}

struct Upload
{
    const QByteArray* bytes;
    qsizetype at = 0;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* data)
{
    auto* upload = static_cast<Upload*>(data);
    const size_t left = size_t(upload->bytes->size() - upload->at);
    const size_t n = std::min(left, size * count);
    std::memcpy(buffer, upload->bytes->constData() + upload->at, n);
    upload->at += qsizetype(n);
    return n;
}

// Seconds for the plain loop; -1 when a letter failed.
double plainCurl(const QList<mail>& list, quint16 port)
{
    QList<QByteArray> messages;
    for (const mail& letter : list)
        messages << message(letter);
    const QByteArray url = "smtp://127.0.0.1:" + QByteArray::number(port);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < list.size(); ++i) {
        CURL* curl = curl_easy_init();
        const QByteArray to = "<" + list.at(i).recipients.first().toUtf8() + ">";
        curl_slist* recipients = curl_slist_append(nullptr, to.constData());
        Upload upload{&messages.at(i)};
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<robot@example.com>");
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        const CURLcode result = curl_easy_perform(curl);
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        if (result != CURLE_OK)
            return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

double throughMailThread(const QList<mail>& list)
{
    MailThread thread;
    QElapsedTimer timer;
    timer.start();
    thread.ensureRunning();
    thread.addMails(list);
    thread.stopThread();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"letters", "Letters per way and round.", "N", "2000"});
    parser.addOption({"repeat", "Rounds.", "R", "3"});
    parser.addOption({"dir", "Where the scratch program directory is made.", "PATH"});
    parser.process(app);
    const int count = std::max(1, parser.value("letters").toInt());
    const int rounds = std::max(1, parser.value("repeat").toInt());
    QTextStream out(stdout);

    QTemporaryDir dir(parser.isSet("dir") ? parser.value("dir") + "/mail_bench_XXXXXX" : QString());
    if (!dir.isValid()) {
        out << "cannot make the scratch directory\n";
        return 1;
    }
    QDir::setCurrent(dir.path());
    qputenv("ZIM_HOME", dir.path().toUtf8());
    qputenv("ZIM_REGISTRY_DIR", (dir.path() + "/registry").toUtf8());

    SmtpSinkProcess sink;
    if (!sink.start()) {
        out << "the SMTP sink (python3-aiosmtpd) does not start\n";
        return 1;
    }
    ServerSettings::setHost(QStringLiteral("127.0.0.1"));
    ServerSettings::setPort(sink.port());
    ServerSettings::setLogin(QStringLiteral("robot"));
    ServerSettings::setPass(QStringLiteral("secret"));
    ServerSettings::setAddress(QString::fromLatin1(kSender));
    ServerSettings::setSmtpAuthMode(1);
    ServerSettings::setSmtpSecureMode(1);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const QList<mail> list = letters(count);
    double bestThread = 0;
    double bestPlain = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int way = 0; way < 2; ++way) {
            const bool threadFirst = round % 2 == 0;
            if ((way == 0) == threadFirst) {
                const double seconds = throughMailThread(list);
                const int received = sink.takeLetters().size();
                if (received != count) {
                    out << "mail thread: " << received << " of " << count << " letters arrived\n";
                    return 1;
                }
                bestThread = std::max(bestThread, count / seconds);
            } else {
                const double seconds = plainCurl(list, sink.port());
                const int received = sink.takeLetters().size();
                if (seconds < 0 || received != count) {
                    out << "plain libcurl: " << received << " of " << count << " letters arrived\n";
                    return 1;
                }
                bestPlain = std::max(bestPlain, count / seconds);
            }
        }
    }
    curl_global_cleanup();
    out << "letters: " << count << ", rounds: " << rounds << "\n";
    out << "mail thread:   " << QString::number(bestThread, 'f', 0) << " letters/s\n";
    out << "plain libcurl: " << QString::number(bestPlain, 'f', 0) << " letters/s\n";
    out << "ratio:         " << QString::number(bestPlain > 0 ? bestThread / bestPlain : 0, 'f', 2) << "\n";
    return 0;
}
