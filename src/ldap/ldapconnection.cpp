/*
 * Wraps an OpenLDAP handle and turns its C calls into steps that return true or false. The steps
 * share the handle and the last result code: init makes the handle, the options, connection, TLS,
 * binds and searches use it, and check records how each went. Whether TLS is in force is
 * remembered too, because bind consults it before it lets a password out. What the library
 * allocates is freed here, by small guards or right after it has been copied into Qt types.
 */
#include "ldap/ldapconnection.h"

#include "serversettings.h"

#include <ldap.h>

#include <QList>
#include <QRegularExpression>

#include <vector>

namespace {

// Frees what the library hands out, whatever way a function leaves.
struct MessageGuard
{
    LDAPMessage* message = nullptr;
    ~MessageGuard()
    {
        if (message)
            ldap_msgfree(message);
    }
};

} // namespace

// Both settings are read once, so a later change to them does not reach a connection already made.
LdapConnection::LdapConnection()
    : m_timeoutMs(ServerSettings::getLdapTimeoutMs())
    , m_allowPlainBind(ServerSettings::getLdapAllowPlainBind())
{
}

LdapConnection::~LdapConnection()
{
    // Unbinding also frees the handle, so it is due even when no bind ever took place.
    if (m_ld)
        ldap_unbind_ext_s(m_ld, nullptr, nullptr);
}

// Successes are stored as well, so lastError() tells of the latest call, and a chain of checks
// joined by && stops with the code of the one that failed.
bool LdapConnection::check(int result)
{
    m_lastError = result;
    return result == LDAP_SUCCESS;
}

bool LdapConnection::credentialsRefused() const
{
    return m_lastError == LDAP_INVALID_CREDENTIALS;
}

bool LdapConnection::isAnswer(int result)
{
    // The header names the number without including ldap.h; this stops the build if the two ever
    // differ.
    static_assert(kInvalidCredentials == LDAP_INVALID_CREDENTIALS, "the protocol's number");
    // These three are positive codes that a server does send, but they only say that it could not
    // deal with the request now.
    switch (result) {
    case LDAP_TIMELIMIT_EXCEEDED:
    case LDAP_BUSY:
    case LDAP_UNAVAILABLE:
        return false;
    default:
        // The library's own failures are negative.
        return result >= 0;
    }
}

QString LdapConnection::diagnosticMessage() const
{
    if (!m_ld)
        return QString();
    char* message = nullptr;
    if (ldap_get_option(m_ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) != LDAP_OPT_SUCCESS || !message)
        return QString();
    // Copied first, as the library's buffer is freed on the next line.
    const QString text = QString::fromUtf8(message);
    ldap_memfree(message);
    return text;
}

QString LdapConnection::lastErrorText() const
{
    return QString::fromUtf8(ldap_err2string(m_lastError));
}

bool LdapConnection::init(const QString& host)
{
    // Allows a second init on the same object, which the fallback to clear binds depends on.
    // Without the release the old handle would leak.
    if (m_ld) {
        ldap_unbind_ext_s(m_ld, nullptr, nullptr);
        m_ld = nullptr;
    }
    const QString address = uri(host);
    // Set anew from the address, so TLS of an earlier connection cannot be taken for TLS on this
    // one.
    m_tls = address.startsWith(QLatin1String("ldaps://"));
    // This only prepares the handle; the server is first contacted in connectServer.
    return check(ldap_initialize(&m_ld, address.toUtf8().constData())) && m_ld;
}

bool LdapConnection::setOptions()
{
    const int version = LDAP_VERSION3;
    const int noLimit = 0;
    // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    timeval timeout{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
    return check(ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &version))
           && check(ldap_set_option(m_ld, LDAP_OPT_SIZELIMIT, &noLimit))
           // A domain controller refers to other partitions; following them
           // would bind to servers nobody named.
           && check(ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF))
           && check(ldap_set_option(m_ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout))
           && check(ldap_set_option(m_ld, LDAP_OPT_TIMEOUT, &timeout));
}

bool LdapConnection::connectServer()
{
    // The library would otherwise connect at the first request; doing it here reports an
    // unreachable server as a step of its own.
    return check(ldap_connect(m_ld));
}

bool LdapConnection::startTls()
{
    // StartTLS inside a connection that already runs over TLS would be an error.
    if (m_tls)
        return true;
    m_tls = check(ldap_start_tls_s(m_ld, nullptr, nullptr));
    return m_tls;
}

bool LdapConnection::bind(const QString& name, const QByteArray& password)
{
    // No call is made in these two refusals; check is given a code so that lastError() still
    // explains the false.
    if (password.isEmpty())
        return check(LDAP_INAPPROPRIATE_AUTH);
    if (!m_tls && !m_allowPlainBind)
        return check(LDAP_CONFIDENTIALITY_REQUIRED);
    // berval takes a writable pointer. The local copy supplies it, leaves the caller's bytes alone
    // and lives until the call is over.
    QByteArray secret = password;
    berval credentials{ber_len_t(secret.size()), secret.data()};
    return check(ldap_sasl_bind_s(m_ld, name.toUtf8().constData(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                                  nullptr, nullptr));
}

bool LdapConnection::probeBind()
{
    berval none{0, nullptr};
    // The outcome of check is ignored on purpose: a directory that forbids anonymous binds has
    // answered all the same. The connection is anonymous afterwards, so an earlier bind no longer
    // counts.
    check(ldap_sasl_bind_s(m_ld, "", LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr));
    return wasAnswered();
}

bool LdapConnection::searchNames(const QString& base, const QString& filter, QStringList* names)
{
    // The library wants a writable char*, hence an array and not the literal itself.
    char noAttributes[] = LDAP_NO_ATTRS;
    char* attributes[] = {noAttributes, nullptr};
    timeval timeout{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
    // A failed search can hand back a message too, so the guard is in place before the call.
    MessageGuard result;
    if (!check(ldap_search_ext_s(m_ld, base.toUtf8().constData(), LDAP_SCOPE_SUBTREE, filter.toUtf8().constData(),
                                 attributes, 0, nullptr, nullptr, &timeout, 0, &result.message)))
        return false;
    for (LDAPMessage* entry = ldap_first_entry(m_ld, result.message); entry;
         entry = ldap_next_entry(m_ld, entry)) {
        // Names are added to what the list already holds, and an entry whose name cannot be read
        // is left out.
        char* name = ldap_get_dn(m_ld, entry);
        if (!name)
            continue;
        names->append(QString::fromUtf8(name));
        ldap_memfree(name);
    }
    return true;
}

namespace {

// The page cookie the server hands back; empty when the search is complete.
struct Cookie
{
    berval* value = nullptr;
    ~Cookie() { reset(nullptr); }
    // Takes ownership of next and frees the cookie held before.
    void reset(berval* next)
    {
        if (value)
            ber_bvfree(value);
        value = next;
    }
    bool isEmpty() const { return !value || value->bv_len == 0; }
};

} // namespace

bool LdapConnection::searchPaged(const QString& base, const QString& filter, const QStringList& attributes,
                                 int pageSize, const std::function<void(const Entry&)>& onEntry)
{
    QList<QByteArray> names;
    for (const QString& attribute : attributes)
        names << attribute.toUtf8();
    // These pointers lead into the byte arrays of names, which must therefore stay alive and
    // unchanged until the last page is done. The null pointer ends the list for the library.
    std::vector<char*> attributeList;
    for (QByteArray& name : names)
        attributeList.push_back(name.data());
    attributeList.push_back(nullptr);

    const QByteArray baseText = base.toUtf8();
    const QByteArray filterText = filter.toUtf8();
    Cookie cookie;
    // The first request carries no cookie; each answer brings the one for the next page. With
    // pages of 1000, 2500 entries take three requests, and the third returns an empty cookie.
    do {
        LDAPControl* pageControl = nullptr;
        // The 0 marks the control as not critical: a server that does not know paging may ignore
        // it. Its answer then has no page control, the cookie stays empty and the loop ends after
        // one round.
        if (!check(ldap_create_page_control(m_ld, ber_int_t(pageSize), cookie.value, 0, &pageControl)))
            return false;
        LDAPControl* controls[] = {pageControl, nullptr};
        timeval timeout{m_timeoutMs / 1000, (m_timeoutMs % 1000) * 1000};
        // Declared inside the loop, so each page is freed before the next one is fetched.
        MessageGuard result;
        const int searched = ldap_search_ext_s(m_ld, baseText.constData(), LDAP_SCOPE_SUBTREE,
                                               filterText.constData(), attributeList.data(), 0, controls, nullptr,
                                               &timeout, 0, &result.message);
        // Freed before the result is looked at, so the early return leaks nothing.
        ldap_control_free(pageControl);
        if (!check(searched))
            return false;

        for (LDAPMessage* message = ldap_first_entry(m_ld, result.message); message;
             message = ldap_next_entry(m_ld, message)) {
            Entry entry;
            for (const QString& attribute : attributes) {
                berval** values = ldap_get_values_len(m_ld, message, attribute.toUtf8().constData());
                if (!values)
                    continue;
                // Values are counted bytes, not terminated strings, so the length is passed along.
                // An attribute the entry lacks gets no key at all.
                if (values[0])
                    entry.insert(attribute, QString::fromUtf8(values[0]->bv_val, int(values[0]->bv_len)));
                ldap_value_free_len(values);
            }
            onEntry(entry);
        }

        LDAPControl** returned = nullptr;
        int code = LDAP_SUCCESS;
        // Two results: whether the message could be parsed, and what the server said in it. The
        // page's entries have already gone to onEntry, so a false from here does not take them
        // back. The final 0 leaves the message to its guard.
        if (!check(ldap_parse_result(m_ld, result.message, &code, nullptr, nullptr, nullptr, &returned, 0))
            || !check(code))
            return false;
        berval next{0, nullptr};
        if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
            ber_int_t estimate = 0;
            ldap_parse_pageresponse_control(m_ld, response, &estimate, &next);
        }
        ldap_controls_free(returned);
        // The copy is one the guard can free whole with ber_bvfree; the bytes behind next were
        // allocated separately and are freed on their own.
        cookie.reset(next.bv_len ? ber_bvdup(&next) : nullptr);
        if (next.bv_val)
            ber_memfree(next.bv_val);
    } while (!cookie.isEmpty());
    return true;
}

QString LdapConnection::uri(const QString& host)
{
    static const QRegularExpression withPort(QStringLiteral(":(\\d+)$"));
    const QRegularExpressionMatch port = withPort.match(host);
    if (!port.hasMatch())
        return QStringLiteral("ldap://%1:%2").arg(host).arg(kDefaultPort);
    if (port.captured(1).toInt() == kTlsPort)
        return QStringLiteral("ldaps://") + host;
    return QStringLiteral("ldap://") + host;
}

QString LdapConnection::searchBase(const QString& dottedName)
{
    QStringList parts = dottedName.split(QLatin1Char('.'));
    for (QString& part : parts)
        part.prepend(QStringLiteral("DC="));
    return parts.join(QLatin1Char(','));
}

QString LdapConnection::bindName(const QString& login, const QString& dottedName)
{
    // An equals sign anywhere marks a distinguished name, as in "CN=svc,DC=corp".
    if (login.contains(QLatin1Char('=')))
        return login;
    return login + QLatin1Char('@') + dottedName;
}

// RFC 4515: the characters that shape a filter, and NUL, become \hh.
QString LdapConnection::escapeFilterValue(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '*':
        case '(':
        case ')':
        case '\\':
        case 0:
            // Two hex digits, padded with zero: "a*(b)" becomes "a\2a\28b\29" and NUL becomes
            // "\00". Going through the value once keeps the added backslashes from being escaped
            // again.
            escaped += QStringLiteral("\\%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}
