#pragma once

#include "Utils/Sql/ifilespreparer.h"

// The preparer the server installs: database files are used where they lie,
// made owner-only when others may read them.
class FilesPreparer : public IFilesPreparer
{
public:
    bool prepare(const QString& path) override;
    QString preparedPath(const QString& path) override;
    QString originalPath(const QString& path) override;
    bool exists(const QString& path) override;
    bool remove(const QString& path) override;
    bool release(const QString& path) override;
    bool copy(const QString& source, const QString& target) override;
};
