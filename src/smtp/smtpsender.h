#pragma once

#include "smtp/mail.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>

// Sends one letter over SMTP with libcurl: HTML body and attachments as MIME,
// the subject and the attachment names in UTF-8. The caller sets the public
// settings, calls send() and reads status and lastResponse afterwards.
//
// Authentication modes map to the SASL mechanisms libcurl offers: plain
// password to PLAIN or LOGIN, protected password to CRAM-MD5 or DIGEST-MD5,
// NTLM to NTLM. A mode that neither the server nor libcurl can do ends with
// StatusAuthModeNotSupported. Security mode "none" speaks plain SMTP, with
// no TLS at all; SSL is SMTP over implicit TLS (smtps), with the server's
// certificate and name always checked against the system's trusted
// authorities.
class SmtpSender : public QObject
{
    Q_OBJECT

public:
    enum AuthMode { AuthNone = 1, AuthPlain = 2, AuthProtected = 3, AuthNtlm = 4 };
    enum SecureMode { SecureNone = 1, SecureSsl = 2 };
    enum Status {
        StatusCancelled = -2,
        // The exchange failed; lastResponse holds the server's refusal, or
        // libcurl's account of the failure when the server said nothing.
        StatusError = -1,
        StatusIdle = 0,
        // Host, port, security mode or sender address unusable.
        StatusBadSettings = 1,
        // No recipient, an unusable address or an unreadable attachment.
        StatusBadLetter = 2,
        // libcurl could not set the transfer up.
        StatusLibraryFailure = 3,
        StatusSent = 7,
        StatusAuthModeNotSupported = 8,
    };

    static constexpr int kConnectTimeoutSeconds = 30;
    // A silent server, or a stalled upload, ends the exchange after this.
    static constexpr int kResponseTimeoutSeconds = 60;

    explicit SmtpSender(QObject* parent = nullptr);
    // Waits for a send still running in the background.
    ~SmtpSender() override;

    QString host;
    int port = 25;
    QString login;
    // Sent to the server only; never logged.
    QString password;
    int authMode = AuthProtected;
    int secureMode = SecureNone;
    QString senderAddress;

    int status = StatusIdle;
    QString lastResponse;

    // With wait, returns when the exchange is over. Without, sends a copy of
    // the letter on Qt's global thread pool and returns at once;
    // signalFinished tells when status and lastResponse are ready.
    virtual void send(mail& letter, bool wait);
    // send(letter, true).
    void sendMail(mail& letter);
    // From any thread: the exchange under way ends with StatusCancelled.
    void cancel();

signals:
    void signalFinished(int status);

private:
    struct Settings
    {
        QString host;
        int port;
        QString login;
        QString password;
        int authMode;
        int secureMode;
        QString senderAddress;
    };
    struct Outcome
    {
        int status;
        QString response;
    };

    Settings settings() const;
    static Outcome exchange(const Settings& settings, const mail& letter, const std::atomic_bool& cancelled);
    void finish(const Outcome& outcome);

    std::atomic_bool m_cancelled{false};
    QFuture<void> m_background;
};
