#pragma once

#include <QHash>
#include <QMultiMap>
#include <QSharedPointer>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include "databaseApi/api/commonbasedbapi.h"
#include "databaseApi/api/icommonbasedb.h"
#include "databaseApi/idatabasequery.h"

// Base of every database API object: holds the query object of its
// connection and runs transactions through it.
class DatabaseBase : public virtual ICommonBaseDb, public CommonBaseDbApi
{
public:
    explicit DatabaseBase(const QSharedPointer<IDatabaseQuery>& query);
    virtual ~DatabaseBase();

    bool begin() override;
    bool commit() override;
    bool rollback() override;

    // "update <table> set a=a+:a, b=b+:b": one assignment per key of the
    // increments, in the hash's order. The caller appends its condition,
    // prepares the text and binds each increment under ":" + key; the values
    // never go into the text.
    static QString incrementSql(const QString& table, const QHash<QString, QVariant>& increments);
    // Appends one field per entry (no type) with the entry's value.
    static void hashToRecord(const QHash<QString, QVariant>& values, QSqlRecord* record);
    // Selects the rows and adds each under the one given key; entries already
    // in out stay.
    bool selectRecordsUnderKey(const QString& sql, const QString& key,
                               QMultiMap<QString, QSqlRecord>* out);

protected:
    QSharedPointer<IDatabaseQuery> query;
};
