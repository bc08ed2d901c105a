#pragma once

#include <QMap>
#include <QMutex>

#include "documentStatus/statusinfo.h"

class QSqlDatabase;

// The rows of the schema table in memory, so that a company's status schema,
// and a schema by id, are found without a query. Filled at service start and
// on control code 10; nothing else changes it.
//
// A reload builds the new map aside and puts it in place only when the read
// worked; readers wait for a reload and then see the old map or the new one.
// The cache never calls another cache while holding its mutex.
class SchemasCache
{
public:
    static SchemasCache* instance();

    // With no connection it opens (and closes) its own. False, and the old
    // map kept, when no connection can be had ("db could not open!") or the
    // read fails.
    bool init(QSqlDatabase* db = nullptr);

    // The default record ({0, 0, "", active, use_general}) when none matches.
    SchemaInfo getSchema(qint64 id) const;
    // The company's schema with the smallest id.
    SchemaInfo getCompanySchema(qint64 companyId) const;

private:
    SchemasCache() = default;
    Q_DISABLE_COPY(SchemasCache)

    mutable QMutex schemasMutex;
    QMap<qint64, SchemaInfo> m_schemas;
};
