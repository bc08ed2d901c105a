#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// A real SMTP server for the mail tests: tests/support/smtpsink.py on
// Debian's python3-aiosmtpd, on 127.0.0.1 and a port it picks itself. Each
// letter it accepts is one JSON object (envelope, decoded headers, HTML body,
// attachments) kept in a temporary folder. Stopped with the object.
//
// The test target defines ZIM_TEST_SMTP_SINK as the script's path.
class SmtpSinkProcess
{
public:
    static constexpr int kWaitMs = 10000;

    struct Options
    {
        // A login makes authentication mandatory.
        QString login;
        QString password;
        // SASL mechanisms offered: PLAIN, LOGIN, CRAM-MD5.
        QStringList mechanisms{QStringLiteral("PLAIN"), QStringLiteral("LOGIN")};
        // Recipients refused at RCPT.
        QStringList rejected;
        // Implicit TLS with a self-signed certificate made for the run.
        bool tls = false;
    };

    ~SmtpSinkProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // Debian's interpreter, which python3-aiosmtpd belongs to, not another
    // one earlier in PATH.
    static QString python()
    {
        return QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    }

    bool start() { return start(Options()); }
    bool start(const Options& options)
    {
        if (python().isEmpty() || !m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("letters")))
            return false;
        QStringList arguments{QStringLiteral(ZIM_TEST_SMTP_SINK), QStringLiteral("--dir"), lettersDir(),
                              QStringLiteral("--mechanisms"), options.mechanisms.join(QLatin1Char(','))};
        if (!options.login.isEmpty())
            arguments << QStringLiteral("--login") << options.login << QStringLiteral("--password") << options.password;
        for (const QString& address : options.rejected)
            arguments << QStringLiteral("--reject") << address;
        if (options.tls) {
            if (!makeCertificate())
                return false;
            arguments << QStringLiteral("--cert") << m_dir.filePath(QStringLiteral("cert.pem"))
                      << QStringLiteral("--key") << m_dir.filePath(QStringLiteral("key.pem"));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(python(), arguments);
        QDeadlineTimer deadline(kWaitMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        m_port = quint16(m_process.readLine().trimmed().toUInt());
        return m_port != 0;
    }

    quint16 port() const { return m_port; }

    // The letters received since the last call, oldest first.
    QList<QJsonObject> takeLetters()
    {
        QDir dir(lettersDir());
        QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files);
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.section('.', 0, 0).toInt() < b.section('.', 0, 0).toInt(); });
        QList<QJsonObject> letters;
        for (const QString& name : qAsConst(names)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                letters << QJsonDocument::fromJson(file.readAll()).object();
            file.remove();
        }
        return letters;
    }

private:
    QString lettersDir() const { return m_dir.filePath(QStringLiteral("letters")); }

    bool makeCertificate()
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                       m_dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       m_dir.filePath(QStringLiteral("cert.pem"))});
        const bool made = openssl.waitForFinished(kWaitMs) && openssl.exitStatus() == QProcess::NormalExit
                          && openssl.exitCode() == 0;
        if (!made)
            qWarning() << "openssl failed:" << openssl.readAllStandardError();
        return made;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
