#pragma once

#include <QList>
#include <QSharedPointer>

class QSqlDatabase;
class DatabasePatch;

// The patches that turn a database of the previous version into one of the
// packet's version, applied in list order.
using PatchPacket = QList<QSharedPointer<DatabasePatch>>;

// One step of a schema upgrade. It runs inside the transaction of its packet
// and must not begin, commit or roll back one itself: the packet succeeds or
// fails as a whole.
class DatabasePatch
{
public:
    virtual ~DatabasePatch() = default;

    virtual bool apply(QSqlDatabase* db) = 0;
    // A breaker is a patch whose statements may end the running transaction
    // (schema statements on engines that commit them implicitly).
    virtual bool isBreaker() const = 0;

    // Applies every patch of the packet in order, also after one has failed,
    // so that the log shows every failure of the packet; true when all
    // succeeded. The caller owns the packet's transaction.
    static bool applyPacket(const PatchPacket& packet, QSqlDatabase* db);
};

class BreakerPatch : public DatabasePatch
{
public:
    bool isBreaker() const override { return true; }
};

class NonBreakerPatch : public DatabasePatch
{
public:
    bool isBreaker() const override { return false; }
};
