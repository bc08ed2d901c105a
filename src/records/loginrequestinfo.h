#pragma once

#include <QString>

// The attributes of a "command::login" request.
struct LoginRequestInfo
{
    qint8 clientType = 0;      // "client_type"
    qint8 protocolVersion = 0; // "protocol_version"
    bool domainInfo = false;   // "domain_info"
    QString login;
    QString password;
    QString version;
    QString host;
    QString systemLogin; // "system_login"
    QString domain;
    QString ip;
};
