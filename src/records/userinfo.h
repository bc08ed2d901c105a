#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QSqlRecord;

// One entry of the users tree: a user (type 0), a group (1) or a company (2).
// Entries form the tree through parent_id. A plain value: copies share nothing.
class UserInfo
{
public:
    // The kinds of entries, column type of users.
    enum Type {
        TypeUser = 0,
        TypeGroup = 1,
        TypeCompany = 2,
        TypeUnset = 255, // an entry not read or not found
    };

    // The bit of the modules mask that admits a user to the documents
    // storage (and to the users list).
    enum Module { DocumentsModule = 256 };

    UserInfo() = default;
    UserInfo(const UserInfo&) = default;
    UserInfo& operator=(const UserInfo&) = default;
    virtual ~UserInfo() = default;

    // Resets the identity and the descriptive texts; the dates, the block
    // reason, the news stamp, the root and the roles stay as they are.
    virtual void clear();

    // Every column of a users row; last_news_date and roles are not columns
    // there and are left untouched.
    void fromSqlRecord(const QSqlRecord& record);

    QString nameOrLogin() const;
    // "fio (login,profession,division)"; see the unit test for the shapes.
    QString displayName() const;

    // The change list of a user edit, as journal parameters: triples of
    // field code, old value, new value (codes 0-16 and 18).
    static QStringList diff(const UserInfo& before, const UserInfo& after);

    qint64 id = 0;
    qint64 parent_id = 0;
    qint64 domain_id = -1; // -1: a local account checked by the server
    int mask = 0;          // client modules, one bit each
    quint8 type = TypeUnset;
    bool is_deleted = false;
    bool is_disabled = false;
    bool save_with_exit = false;
    QString login;
    QString fio;
    QString profession;
    QString division;
    QString desc;
    QString email;
    QString date_create;
    QString date_disabled;
    QString disabled_message;
    QString last_news_date; // "yyyyMMddhhmmss", kept only in memory
    QString root;
    QList<int> roles;

protected:
    // Appends (code, ids only in after, ids only in before) when either part
    // is not empty; duplicates keep their order.
    static void appendListDiff(QStringList& result, int code, const QList<qint64>& before,
                               const QList<qint64>& after);
};
