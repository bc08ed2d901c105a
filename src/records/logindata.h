#pragma once

#include <QList>
#include <QString>

// What a successful client-login check knows of the user; the login command
// adds the role ids from the users cache.
struct LoginData
{
    qint64 id = 0;
    QList<qint64> bases; // estimate bases the user may open
    int modules = 0;     // the user's modules mask
    QString root;        // the user's root directory
    QList<int> roles;
};
