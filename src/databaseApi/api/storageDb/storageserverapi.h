#pragma once

#include "databaseApi/api/storageDb/iqueryapi.h"

// The server's query-API object: does nothing and answers empty texts.
class StorageServerApi : public IQueryApi
{
public:
    StorageServerApi() = default;
    ~StorageServerApi() override;

    void prepare(const QString& text) override;
    void bind(const QString& name, const QString& value) override;
    void reset() override;

    QString text() const override;
    QString lastError() const override;
    QString tableName() const override;
    QString fieldName(int index) const override;
};
