#pragma once

#include <QDate>
#include <QString>

// One estimate a user reports (a row of user_smets, or a "user_smets_info"
// element); every reader sets user_id.
struct UserSmetInfo
{
    qint64 user_id = 0;
    qint64 loc_id = -1;
    qint64 parent_id = -1;
    QString number;
    QString name;
    QDate date; // "yyyyMMdd" where stored
    double summ = 0;
    int type = -1;
    int sort = 0;
};
