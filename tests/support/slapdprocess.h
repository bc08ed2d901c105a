#pragma once

#include "serverports.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// A real OpenLDAP server for the directory tests: slapd in the foreground on
// 127.0.0.1 and a free port, its configuration and database in a temporary
// folder, holding the domain corp.local (base dc=corp,dc=local) with the
// accounts of an Active Directory: objects of class "user" with
// objectCategory "person" and a sAMAccountName. Runs as whoever runs the
// test (root in CI) and is stopped with the object. With useTls() it takes
// StartTLS with a certificate for 127.0.0.1 and localhost, signed by a CA of
// its own that the openssl program makes (caFile()).
class SlapdProcess
{
public:
    static constexpr int kWaitMs = 10000;
    static QString suffix() { return QStringLiteral("dc=corp,dc=local"); }
    static QString adminDn() { return QStringLiteral("cn=admin,dc=corp,dc=local"); }
    static QString adminPassword() { return QStringLiteral("s3cret"); }

    ~SlapdProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(kWaitMs)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    static QString executable()
    {
        return QStandardPaths::findExecutable(QStringLiteral("slapd"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    }

    // One account under ou=<unit>: the entry cn=<name>,ou=<unit>,<suffix>.
    void addAccount(const QString& unit, const QString& name, const QString& accountName, const QString& password)
    {
        if (!m_units.contains(unit)) {
            m_units << unit;
            m_ldif += QStringLiteral("dn: ou=%1,%2\nobjectClass: organizationalUnit\nou: %1\n\n").arg(unit, suffix());
        }
        m_ldif += QStringLiteral("dn: cn=%1,ou=%2,%3\nobjectClass: inetOrgPerson\nobjectClass: user\ncn: %1\n"
                                 "sn: %1\nsAMAccountName: %4\nobjectCategory: person\nuserPassword: %5\n\n")
                      .arg(name, unit, suffix(), accountName, password);
    }

    // An account as a domain controller lists it to the domain
    // synchronisation: class "user" with sAMAccountType 805306368 and its
    // distinguishedName in Active Directory's upper-case form, under
    // ou=<unit> (no unit: right under the suffix). attributes adds name,
    // department, title, o, mail, userAccountControl and the like.
    void addDomainUser(const QString& unit, const QString& accountName, const QMap<QString, QString>& attributes)
    {
        QString parent = suffix();
        QString upperParent = QStringLiteral("DC=corp,DC=local");
        if (!unit.isEmpty()) {
            if (!m_units.contains(unit)) {
                m_units << unit;
                m_ldif += QStringLiteral("dn: ou=%1,%2\nobjectClass: organizationalUnit\nou: %1\n\n").arg(unit, suffix());
            }
            parent = QStringLiteral("ou=%1,%2").arg(unit, suffix());
            upperParent = QStringLiteral("OU=%1,%2").arg(unit, upperParent);
        }
        m_ldif += QStringLiteral("dn: cn=%1,%2\nobjectClass: inetOrgPerson\nobjectClass: user\ncn: %1\nsn: %1\n"
                                 "sAMAccountName: %1\nobjectCategory: person\nsAMAccountType: 805306368\n"
                                 "distinguishedName: CN=%1,%3\n")
                      .arg(accountName, parent, upperParent);
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            m_ldif += QStringLiteral("%1:: %2\n").arg(it.key(), QString::fromLatin1(it.value().toUtf8().toBase64()));
        m_ldif += QStringLiteral("\n");
    }

    // Before start(): slapd writes every operation to a log of its own, in
    // which bindsOf() counts.
    void logOperations() { m_logged = true; }

    // The binds as the entry cn=<name>,ou=<unit> that have reached slapd so
    // far, whatever their outcome.
    int bindsOf(const QString& unit, const QString& name) const
    {
        QFile log(path(QStringLiteral("slapd.log")));
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bind =
            QStringLiteral("BIND dn=\"cn=%1,ou=%2,%3\" method=").arg(name, unit, suffix()).toUtf8();
        return log.readAll().count(bind);
    }

    // Makes the CA and the server's certificate; call before start().
    bool useTls()
    {
        const QString ec = QStringLiteral("ec");
        const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
        if (!writeFile(QStringLiteral("server.ext"),
                       QStringLiteral("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")))
            return false;
        m_tls = openssl({"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-days", "2", "-subj",
                         "/CN=Directory test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign", "-keyout", path("ca.key"), "-out", caFile()})
                && openssl({"req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-subj", "/CN=localhost", "-keyout",
                            path("server.key"), "-out", path("server.csr")})
                && openssl({"x509", "-req", "-in", path("server.csr"), "-CA", caFile(), "-CAkey", path("ca.key"),
                            "-CAcreateserial", "-days", "2", "-extfile", path("server.ext"), "-out",
                            path("server.pem")});
        return m_tls;
    }
    QString caFile() const { return path(QStringLiteral("ca.pem")); }

    // Loads the accounts added so far and starts the server; true once it
    // takes connections.
    bool start()
    {
        const QString slapd = executable();
        if (slapd.isEmpty() || !m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("db")))
            return false;
        if (!writeFile(QStringLiteral("ad.schema"), adSchema()) || !writeFile(QStringLiteral("slapd.conf"), config())
            || !writeFile(QStringLiteral("data.ldif"), baseEntry() + m_ldif))
            return false;
        QProcess load;
        load.start(slapd.left(slapd.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("slapadd"),
                   {QStringLiteral("-f"), path(QStringLiteral("slapd.conf")), QStringLiteral("-l"),
                    path(QStringLiteral("data.ldif"))});
        if (!load.waitForFinished(kWaitMs) || load.exitCode() != 0) {
            qWarning() << "slapadd failed:" << load.readAllStandardError();
            return false;
        }
        m_port = freePort();
        // Operations are "stats" in its debug levels.
        if (m_logged)
            m_process.setStandardErrorFile(path(QStringLiteral("slapd.log")));
        else
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -d keeps it in the foreground, so it stops with this object.
        m_process.start(slapd, {QStringLiteral("-f"), path(QStringLiteral("slapd.conf")), QStringLiteral("-h"),
                                QStringLiteral("ldap://127.0.0.1:%1/").arg(m_port), QStringLiteral("-d"),
                                m_logged ? QStringLiteral("256") : QStringLiteral("0")});
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200))
                return true;
            m_process.waitForFinished(50);
        }
        return false;
    }

    quint16 port() const { return m_port; }
    // The host text of a domains row that names this server.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    static bool openssl(const QStringList& arguments)
    {
        QProcess program;
        program.start(QStringLiteral("openssl"), arguments);
        if (program.waitForFinished(kWaitMs) && program.exitStatus() == QProcess::NormalExit
            && program.exitCode() == 0)
            return true;
        qWarning() << "openssl failed:" << arguments << program.readAllStandardError();
        return false;
    }

    QString tlsConfig() const
    {
        if (!m_tls)
            return QString();
        return QStringLiteral("TLSCACertificateFile %1\nTLSCertificateFile %2\nTLSCertificateKeyFile %3\n")
            .arg(caFile(), path(QStringLiteral("server.pem")), path(QStringLiteral("server.key")));
    }

    bool writeFile(const QString& name, const QString& text) const
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    }

    // The Active Directory names that account searches and the domain
    // synchronisation use; the flag attributes are integers, so filters can
    // test their bits (1.2.840.113556.1.4.803, bitwise and).
    static QString adSchema()
    {
        return QStringLiteral(
            "attributetype ( 1.2.840.113556.1.4.221 NAME 'sAMAccountName' EQUALITY caseIgnoreMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
            "attributetype ( 1.2.840.113556.1.4.782 NAME 'objectCategory' EQUALITY caseIgnoreMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
            "attributetype ( 1.2.840.113556.1.2.141 NAME 'department' EQUALITY caseIgnoreMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
            "attributetype ( 1.2.840.113556.1.4.8 NAME 'userAccountControl' EQUALITY integerMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
            "attributetype ( 1.2.840.113556.1.4.302 NAME 'sAMAccountType' EQUALITY integerMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
            "attributetype ( 1.2.840.113556.1.4.750 NAME 'groupType' EQUALITY integerMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
            "objectclass ( 1.2.840.113556.1.5.9 NAME 'user' SUP top AUXILIARY "
            "MAY ( sAMAccountName $ objectCategory $ name $ distinguishedName $ department $ "
            "userAccountControl $ sAMAccountType $ groupType ) )\n");
    }

    QString config() const
    {
        return QStringLiteral("include /etc/ldap/schema/core.schema\n"
                              "include /etc/ldap/schema/cosine.schema\n"
                              "include /etc/ldap/schema/inetorgperson.schema\n"
                              "include %1\n"
                              "pidfile %2\n"
                              "%7"
                              "modulepath /usr/lib/ldap\n"
                              "moduleload back_mdb\n"
                              "database mdb\n"
                              "maxsize 10485760\n"
                              "suffix \"%3\"\n"
                              "rootdn \"%4\"\n"
                              "rootpw %5\n"
                              "directory %6\n")
            .arg(path(QStringLiteral("ad.schema")), path(QStringLiteral("slapd.pid")), suffix(), adminDn(),
                 adminPassword(), path(QStringLiteral("db")), tlsConfig());
    }

    static QString baseEntry()
    {
        return QStringLiteral("dn: %1\nobjectClass: dcObject\nobjectClass: organization\no: corp\ndc: corp\n\n")
            .arg(suffix());
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QStringList m_units;
    QString m_ldif;
    quint16 m_port = 0;
    bool m_tls = false;
    bool m_logged = false;
};
