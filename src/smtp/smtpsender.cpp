/*
 * Sends one letter over SMTP through libcurl and reports the outcome as a status and a line of
 * text. send() takes a snapshot of the settings and runs exchange() on the calling thread or on a
 * pool thread; finish() then stores the result and emits the signal. exchange() checks settings
 * and letter before it touches the network, builds the transfer, runs it and turns libcurl's
 * result into a status. Meanwhile the debug callback collects the server's replies in ServerTalk
 * and the progress callback polls the cancel flag. What libcurl points at lives in Transfer until
 * the handle is gone.
 */
#include "smtp/smtpsender.h"

#include "smtp/smtpheaders.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtConcurrent/QtConcurrentRun>

#include <curl/curl.h>

#include <memory>

namespace {

// One deleter for the four libcurl types; the overload is chosen by the pointer's type, so CurlPtr
// needs no deleter argument.
struct CurlDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// The SASL mechanisms of each authentication mode, as libcurl names them in
// its login options and servers name them in their reply to EHLO.
QByteArrayList mechanismsOf(int authMode)
{
    switch (authMode) {
    case SmtpSender::AuthPlain:
        return {"PLAIN", "LOGIN"};
    case SmtpSender::AuthProtected:
        return {"CRAM-MD5", "DIGEST-MD5"};
    case SmtpSender::AuthNtlm:
        return {"NTLM"};
    default:
        return {};
    }
}

bool libcurlCanDo(int authMode)
{
    // NTLM is an optional part of libcurl, so the library in use is asked. The other modes count
    // as possible when they have mechanisms listed, which an unknown mode has not.
    if (authMode == SmtpSender::AuthNtlm)
        return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_NTLM) != 0;
    return !mechanismsOf(authMode).isEmpty();
}

QByteArray loginOptions(int authMode)
{
    // AuthPlain gives "AUTH=PLAIN;AUTH=LOGIN": libcurl may then use either of the two and no other
    // mechanism.
    QByteArray options;
    for (const QByteArray& mechanism : mechanismsOf(authMode))
        options += (options.isEmpty() ? "AUTH=" : ";AUTH=") + mechanism;
    return options;
}

// What the server said during one exchange.
struct ServerTalk
{
    // The last final reply line, the goodbye to QUIT excepted.
    QByteArray lastReply;
    // The last reply line with a 4xx or 5xx code.
    QByteArray lastRefusal;
    bool authOffered = false;
    QByteArrayList mechanisms;
    // Borrowed from the caller of exchange(); it has to be set before the transfer starts, as
    // onProgress reads it unchecked.
    const std::atomic_bool* cancelled = nullptr;
};

void hearLine(ServerTalk* talk, const QByteArray& line)
{
    if (line.size() < 3)
        return;
    // Skips the code and its separator and ignores case: "250-AUTH PLAIN LOGIN" leaves "AUTH PLAIN
    // LOGIN", from which the mechanisms PLAIN and LOGIN are taken. Some servers write "AUTH="
    // instead.
    const QByteArray text = line.mid(4).toUpper();
    if (line.startsWith("250") && (text.startsWith("AUTH ") || text.startsWith("AUTH="))) {
        talk->authOffered = true;
        talk->mechanisms = text.mid(5).simplified().split(' ');
    }
    // In a reply of several lines each but the last has a hyphen after the code ("250-"). The 221
    // is skipped so that lastReply stays the answer to the letter.
    const bool lastLineOfReply = line.size() == 3 || line.at(3) == ' ';
    if (!lastLineOfReply || line.startsWith("221"))
        return;
    talk->lastReply = line;
    if (line.at(0) == '4' || line.at(0) == '5')
        talk->lastRefusal = line;
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* talk)
{
    // Only the server's replies: what goes out carries the credentials.
    if (type == CURLINFO_HEADER_IN) {
        // The data has no terminating zero and may hold several lines. The empty piece after the
        // last line break is dropped by hearLine for its length.
        const QByteArrayList lines = QByteArray(data, int(size)).split('\n');
        for (const QByteArray& line : lines)
            hearLine(static_cast<ServerTalk*>(talk), line.trimmed());
    }
    return 0;
}

int onProgress(void* talk, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Anything but 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK; this is how
    // cancel() reaches a running transfer, at libcurl's next progress call.
    return static_cast<ServerTalk*>(talk)->cancelled->load() ? 1 : 0;
}

void initLibcurl()
{
    // A static local is initialised once even when several threads arrive together, so two senders
    // cannot run the global set-up twice.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(initialised)
}

// Everything one transfer holds. The handle is the last member, so it goes
// first: its clean-up still says QUIT, with the callbacks' data alive.
struct Transfer
{
    ServerTalk talk;
    // libcurl writes here during the transfer; starting with zeros lets exchange() tell "no
    // message" by the first character.
    char errors[CURL_ERROR_SIZE] = {};
    CurlPtr<CURLU> url;
    CurlPtr<curl_slist> recipients;
    CurlPtr<curl_slist> headers;
    CurlPtr<curl_mime> mime;
    CurlPtr<CURL> handle;
};

QString shownName(const mail& letter, int index)
{
    // value() gives an empty string past the end of the list, so attachmentNames may be shorter
    // than attachments.
    const QString name = letter.attachmentNames.value(index);
    return name.isEmpty() ? QFileInfo(letter.attachments.at(index)).fileName() : name;
}

curl_slist* append(curl_slist* list, const QByteArray& text)
{
    // libcurl copies the text, so temporaries may be passed. The result is the list's head; a null
    // list starts a new one.
    return curl_slist_append(list, text.constData());
}

} // namespace

SmtpSender::SmtpSender(QObject* parent)
    : QObject(parent)
{
}

SmtpSender::~SmtpSender()
{
    // The background task uses this object and its cancel flag, so the object must outlive it. The
    // wait does not cancel: it lasts until the transfer ends by itself, unless cancel() was
    // called.
    m_background.waitForFinished();
}

SmtpSender::Settings SmtpSender::settings() const
{
    return Settings{host, port, login, password, authMode, secureMode, senderAddress};
}

void SmtpSender::send(mail& letter, bool wait)
{
    // One transfer at a time: even a call with wait off blocks here until the earlier letter is
    // done. The wait must come before the resets below, or they would clear a cancellation meant
    // for the running transfer and its finish() would overwrite the new status.
    m_background.waitForFinished();
    m_cancelled = false;
    status = StatusIdle;
    lastResponse.clear();
    const Settings current = settings();
    if (wait) {
        finish(exchange(current, letter, m_cancelled));
        return;
    }
    // The task gets its own letter and settings, so the caller may change or destroy his while it
    // runs.
    const mail copy = letter;
    m_background = QtConcurrent::run([this, current, copy] { finish(exchange(current, copy, m_cancelled)); });
}

void SmtpSender::sendMail(mail& letter)
{
    send(letter, true);
}

void SmtpSender::cancel()
{
    m_cancelled = true;
}

void SmtpSender::finish(const Outcome& outcome)
{
    // Both results are stored before the signal, so a slot can read them. After a background send
    // this runs on the pool thread, and so does a directly connected slot.
    status = outcome.status;
    lastResponse = outcome.response;
    emit signalFinished(status);
}

SmtpSender::Outcome SmtpSender::exchange(const Settings& settings, const mail& letter,
                                         const std::atomic_bool& cancelled)
{
    // Without a login there is nothing to authenticate with; the server
    // then decides whether it takes the letter.
    const bool withAuth = settings.authMode != AuthNone && !settings.login.isEmpty();
    // Asked even when the login is empty: a mode that cannot be carried out is reported, not
    // passed over.
    if (settings.authMode != AuthNone && !libcurlCanDo(settings.authMode))
        return {StatusAuthModeNotSupported,
                QStringLiteral("authentication mode %1 is not supported").arg(settings.authMode)};
    if (settings.secureMode != SecureNone && settings.secureMode != SecureSsl)
        return {StatusBadSettings, QStringLiteral("unknown security mode %1").arg(settings.secureMode)};
    if (settings.host.trimmed().isEmpty())
        return {StatusBadSettings, QStringLiteral("no mail server")};
    if (settings.port < 1 || settings.port > 65535)
        return {StatusBadSettings, QStringLiteral("port %1 is out of range").arg(settings.port)};
    const QString sender = settings.senderAddress.trimmed();
    if (!SmtpHeaders::isUsableAddress(sender))
        return {StatusBadSettings, QStringLiteral("unusable sender address \"%1\"").arg(sender)};

    QStringList recipients;
    // One unusable address refuses the whole letter; nobody gets it. The trimmed forms are kept,
    // for the envelope and the To line alike.
    for (const QString& recipient : letter.recipients) {
        recipients << recipient.trimmed();
        if (!SmtpHeaders::isUsableAddress(recipients.last()))
            return {StatusBadLetter, QStringLiteral("unusable recipient address \"%1\"").arg(recipient)};
    }
    if (recipients.isEmpty())
        return {StatusBadLetter, QStringLiteral("no recipient")};
    for (const QString& path : letter.attachments) {
        const QFileInfo file(path);
        if (!file.isFile() || !file.isReadable())
            return {StatusBadLetter, QStringLiteral("cannot read attachment %1").arg(path)};
    }

    initLibcurl();
    Transfer transfer;
    transfer.talk.cancelled = &cancelled;
    transfer.handle.reset(curl_easy_init());
    transfer.url.reset(curl_url());
    CURL* const curl = transfer.handle.get();
    if (!curl || !transfer.url)
        return {StatusLibraryFailure, QStringLiteral("libcurl could not start a transfer")};

    QString urlHost = settings.host.trimmed();
    // A bare IPv6 address needs brackets in a URL, or its colons would read as a port: "::1"
    // becomes "[::1]".
    if (urlHost.contains(QLatin1Char(':')) && !urlHost.startsWith(QLatin1Char('[')))
        urlHost = QLatin1Char('[') + urlHost + QLatin1Char(']');
    const bool ssl = settings.secureMode == SecureSsl;
    if (curl_url_set(transfer.url.get(), CURLUPART_SCHEME, ssl ? "smtps" : "smtp", 0) != CURLUE_OK
        || curl_url_set(transfer.url.get(), CURLUPART_HOST, urlHost.toUtf8().constData(), 0) != CURLUE_OK
        || curl_url_set(transfer.url.get(), CURLUPART_PORT, QByteArray::number(settings.port).constData(), 0)
               != CURLUE_OK)
        return {StatusBadSettings, QStringLiteral("unusable mail server \"%1\"").arg(settings.host)};

    bool ok = true;
    // Remembers a failure for good: later calls are still made, but cannot set ok back to true. It
    // is looked at once, before the transfer starts.
    auto check = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    // libcurl keeps a pointer to this URL, as it does to the recipient list, the headers and the
    // MIME tree; hence their place in Transfer. Plain string options are copied, so temporaries
    // serve there.
    check(curl_easy_setopt(curl, CURLOPT_CURLU, transfer.url.get()));
    check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps"));
    // The transfer may run on a pool thread, where libcurl must not use signals for its timeouts.
    check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.errors));
    check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(kConnectTimeoutSeconds)));
    check(curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(kResponseTimeoutSeconds)));
    // Ends a transfer that moves less than one byte a second for the whole period. No limit is set
    // on the total time, so a large letter may take as long as it keeps moving.
    check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
    check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(kResponseTimeoutSeconds)));
    // The debug callback is how the server's replies are heard; it keeps
    // nothing of what is sent, and nothing reaches the error stream.
    check(curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L));
    check(curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug));
    check(curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &transfer.talk));
    // Progress calls are off by default; without this onProgress would not run and cancel() would
    // have no effect.
    check(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress));
    check(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer.talk));
    // With "smtps" the connection is encrypted from its first byte. CURLUSESSL_NONE means that the
    // unencrypted mode does not switch to TLS even if the server offers it.
    check(curl_easy_setopt(curl, CURLOPT_USE_SSL, long(ssl ? CURLUSESSL_ALL : CURLUSESSL_NONE)));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (withAuth) {
        // Kept apart from check() so that a refusal is reported as an unsupported mode, not as a
        // library failure.
        if (curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, loginOptions(settings.authMode).constData()) != CURLE_OK)
            return {StatusAuthModeNotSupported,
                    QStringLiteral("authentication mode %1 is not supported").arg(settings.authMode)};
        check(curl_easy_setopt(curl, CURLOPT_USERNAME, settings.login.toUtf8().constData()));
        check(curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.toUtf8().constData()));
    }

    check(curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ('<' + sender.toUtf8() + '>').constData()));
    // append() may return a new head, so the pointer is given up and taken back each round.
    for (const QString& recipient : qAsConst(recipients))
        transfer.recipients.reset(append(transfer.recipients.release(), '<' + recipient.toUtf8() + '>'));
    check(curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, transfer.recipients.get()));

    curl_slist* headers = nullptr;
    headers = append(headers, SmtpHeaders::date(QDateTime::currentDateTime()));
    headers = append(headers, "From: " + sender.toUtf8());
    // Each further recipient goes on a folded line of its own, so a long list does not make one
    // overlong header line.
    headers = append(headers, "To: " + recipients.join(QStringLiteral(",\r\n ")).toUtf8());
    headers = append(headers, SmtpHeaders::subject(letter.subject));
    headers = append(headers, SmtpHeaders::messageId(sender));
    transfer.headers.reset(headers);
    check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers.get()));

    transfer.mime.reset(curl_mime_init(curl));
    curl_mimepart* body = curl_mime_addpart(transfer.mime.get());
    const QByteArray html = letter.body.toUtf8();
    check(curl_mime_data(body, html.constData(), size_t(html.size())));
    check(curl_mime_type(body, "text/html; charset=utf-8"));
    // Base64 breaks the HTML into short ASCII lines, whatever its own line lengths and characters.
    check(curl_mime_encoder(body, "base64"));
    const QMimeDatabase types;
    for (int i = 0; i < letter.attachments.size(); ++i) {
        const QString path = letter.attachments.at(i);
        const QString name = shownName(letter, i);
        curl_mimepart* part = curl_mime_addpart(transfer.mime.get());
        check(curl_mime_filedata(part, QFile::encodeName(path).constData()));
        // The disposition below names the file; libcurl's own would carry
        // the name on disk, in raw bytes.
        check(curl_mime_filename(part, nullptr));
        check(curl_mime_type(part, SmtpHeaders::contentType(types.mimeTypeForFile(path).name(), name).constData()));
        check(curl_mime_encoder(part, "base64"));
        // The 1 hands the list to the part, which frees it with the MIME tree.
        check(curl_mime_headers(part, append(nullptr, SmtpHeaders::contentDisposition(name)), 1));
    }
    check(curl_easy_setopt(curl, CURLOPT_MIMEPOST, transfer.mime.get()));
    if (!ok)
        return {StatusLibraryFailure, QStringLiteral("libcurl refused the transfer's settings")};

    const CURLcode result = curl_easy_perform(curl);
    const ServerTalk& talk = transfer.talk;
    if (result == CURLE_OK)
        return {StatusSent, QString::fromUtf8(talk.lastReply)};
    // Both are asked, so that an abort without a cancel request counts as an error.
    if (result == CURLE_ABORTED_BY_CALLBACK && cancelled)
        return {StatusCancelled, QStringLiteral("sending cancelled")};
    // The server's own refusal says the most, then libcurl's message for this transfer, then the
    // general text of the code.
    const QString failure = !talk.lastRefusal.isEmpty() ? QString::fromUtf8(talk.lastRefusal)
                            : transfer.errors[0]   ? QString::fromUtf8(transfer.errors)
                                                   : QString::fromUtf8(curl_easy_strerror(result));
    // Tells a wrong password from a mode the server lacks. With AuthProtected and a server
    // offering PLAIN and LOGIN, neither CRAM-MD5 nor DIGEST-MD5 is found and the mode is reported;
    // had it offered CRAM-MD5, the refusal would stay an ordinary error.
    if (result == CURLE_LOGIN_DENIED && talk.authOffered) {
        bool offered = false;
        for (const QByteArray& mechanism : mechanismsOf(settings.authMode))
            offered = offered || talk.mechanisms.contains(mechanism);
        if (!offered)
            return {StatusAuthModeNotSupported, failure};
    }
    return {StatusError, failure};
}
