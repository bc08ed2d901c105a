#pragma once

#include <QString>

// One administrator of the administration GUI. On the way in (addAdmin) the
// password is plain text; read back, it stays empty.
struct AdminInfo
{
    qint64 id = 0;
    QString login;
    QString password;
};
