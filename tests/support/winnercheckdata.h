#pragma once

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "rightsmasks.h"
#include "serverports.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"

#include <QDateTime>

// The tender tree of the winners' checks, in a storage database made by our
// schema, with the caches filled from it. Company 1 > group 2 > robot 30 (an
// administrator, the acting user of the checks), reader 32 (reads the tree),
// owner 40 (division "Восточный филиал"); company 1 > group 20 "Checkers" >
// checker 21. Every company follows schema 0: status 1 is the start status,
// 2 a check, 3 the winners' check (10 days).
//
//   100 Тендеры
//     110 Лот 12 (status 2, checker 21) > 111 2024 > 112 Оферта потенциального победителя
//         113 Смета А (important, 2 hours before kNow), 114 Смета Б (3 hours before),
//         115 Старая (three days before)
//     120 Лот 13 > 121 Оферта потенциального победителя
//         122 Смета В (important), 123 Смета Г (10 days before kNow)
//     130 Лот 14 > 131 Оферта потенциального победителя (status 2, checker 21)
//         132 Смета Д
//     140 Лот 15 > 141 2015 г. > 142 Оферта потенциального победителя
//     150 Лот 16 > 151 2017 > 152 Оферта потенциального победителя
//
// Every document but 100 inherits; 100 lets reader 32 read. Offers are
// owned by 40, folders by 40 too.
class WinnerCheckData
{
public:
    enum UserId : qint64 { Robot = 30, Reader = 32, Owner = 40, Checker = 21, Checkers = 20 };
    enum Status : qint64 { Start = 1, OnCheck = 2, WinnerCheck = 3 };
    static constexpr int kWinnerPeriod = 10;

    static QDateTime now() { return QDateTime(QDate(2024, 6, 1), QTime(12, 0)); }
    static QString stamp(const QDateTime& moment) { return moment.toString(QStringLiteral("yyyyMMddhhmmss")); }

    bool build()
    {
        if (!m_file.build() || !m_file.renew())
            return false;
        writeServerSetting(QStringLiteral("winner_checking_user_id"), qint64(Robot));
        writeServerSetting(QStringLiteral("winner_status_id"), qint64(WinnerCheck));
        return addUsers() && addStatuses() && addDocuments() && fillCaches();
    }
    void remove() { m_file.remove(); }
    // The caches again from the database as it is now.
    bool fillCaches()
    {
        QSqlDatabase* db = m_file.db().db();
        return PermissionsMgr::instance()->init(db) && UsersCache::instance()->init(db)
               && StatusesCache::instance()->init(db) && SchemasCache::instance()->init(db)
               && DocumentsCache::instance()->init(db);
    }

    StorageSchemaTestDb& db() const { return m_file.db(); }

private:
    bool addUsers()
    {
        using namespace StorageUserRows;
        const StorageSchemaTestDb& db = m_file.db();
        return replaceWithAcmeTeam(db) && addEntry(db, Checkers, 1, Group, QStringLiteral("Checkers"))
               && addEntry(db, Checker, Checkers, User, QStringLiteral("checker"))
               && addEntry(db, Robot, 2, User, QStringLiteral("robot"))
               && addEntry(db, Reader, 2, User, QStringLiteral("reader"))
               && addEntry(db, Owner, 2, User, QStringLiteral("owner"),
                           {{QStringLiteral("division"), QStringLiteral("Восточный филиал")}})
               && db.execAll({"DELETE FROM roles", "DELETE FROM user_roles"})
               && db.insertRow(QStringLiteral("roles"), {{QStringLiteral("id"), 1},
                                                         {QStringLiteral("name"), QStringLiteral("admins")},
                                                         {QStringLiteral("mask"), RightsMaskTest::maskWith({0})}})
               && addUserRole(db, Robot, 1);
    }

    bool addStatuses()
    {
        return m_file.db().execAll(
            {"DELETE FROM statuses", "DELETE FROM schema",
             "INSERT INTO statuses (id, name, period, receiver, is_active, abilities, type, id_schema) "
             "VALUES (1, 'Начало', 0, 1, 1, 8, 1, 0)",
             "INSERT INTO statuses (id, name, period, receiver, is_active, abilities, type, id_schema) "
             "VALUES (2, 'На проверке', 5, 2, 1, 0, 1, 0)",
             "INSERT INTO statuses (id, name, period, receiver, is_active, abilities, type, id_schema) "
             "VALUES (3, 'Проверка победителя', 10, 2, 1, 0, 1, 0)"});
    }

    bool addDocuments()
    {
        using namespace StorageDocRows;
        const StorageSchemaTestDb& db = m_file.db();
        const QString offerFolder = QStringLiteral("Оферта потенциального победителя");
        const auto folder = [&](qint64 id, qint64 parent, const QString& name, QVariantMap more = {}) {
            more.insert(QStringLiteral("owner"), qint64(Owner));
            more.insert(QStringLiteral("status"), more.value(QStringLiteral("status"), qint64(Start)));
            return addDocument(db, id, parent, Folder, name, more);
        };
        const auto offer = [&](qint64 id, qint64 parent, const QString& name, int hoursBefore, const char* sum) {
            return addDocument(db, id, parent, Estimate, name,
                               {{QStringLiteral("owner"), qint64(Owner)},
                                {QStringLiteral("status"), qint64(Start)},
                                {QStringLiteral("sum"), QLatin1String(sum)},
                                {QStringLiteral("date"), stamp(now().addSecs(-3600 * hoursBefore))}});
        };
        const QVariantMap onCheck{{QStringLiteral("status"), qint64(OnCheck)},
                                  {QStringLiteral("checker_id"), qint64(Checker)}};
        return folder(100, -1, QStringLiteral("Тендеры"), {{QStringLiteral("parent_perm"), 0}})
               && addPermission(db, 100, Reader, 1)
               && folder(110, 100, QStringLiteral("Лот 12"), onCheck) && folder(111, 110, QStringLiteral("2024"))
               && folder(112, 111, offerFolder) && offer(113, 112, QStringLiteral("Смета А"), 2, "6000000")
               && offer(114, 112, QStringLiteral("Смета Б"), 3, "10") && offer(115, 112, QStringLiteral("Старая"), 72, "1")
               && folder(120, 100, QStringLiteral("Лот 13")) && folder(121, 120, offerFolder)
               && offer(122, 121, QStringLiteral("Смета В"), 4, "7000000")
               && offer(123, 121, QStringLiteral("Смета Г"), 240, "10")
               && folder(130, 100, QStringLiteral("Лот 14")) && folder(131, 130, offerFolder, onCheck)
               && offer(132, 131, QStringLiteral("Смета Д"), 5, "10")
               && folder(140, 100, QStringLiteral("Лот 15")) && folder(141, 140, QStringLiteral("2015 г."))
               && folder(142, 141, offerFolder)
               && folder(150, 100, QStringLiteral("Лот 16")) && folder(151, 150, QStringLiteral("2017"))
               && folder(152, 151, offerFolder);
    }

    StorageDbFile m_file;
};
