#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtTest>

#include <memory>

#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"

// A program directory with a storage database made by our own schema at
// "bases/storage_db", where the server's own connections find it. Building
// the schema runs every version packet, so the fixture builds it once per
// test binary (build() in initTestCase) and puts a fresh copy in place for
// each test (renew() in init, remove() in cleanup). Needs the test to link
// zimstoragedb.
class StorageDbFile
{
public:
    static QString path() { return QStringLiteral("bases/storage_db"); }

    bool build()
    {
        m_dir = std::make_unique<TestProgramDir>();
        StorageSchemaTestDb made(templatePath());
        return made.isOpen() && StorageDbUpdater::instance()->createDatabase(made.db()) == 1;
    }

    bool renew()
    {
        remove();
        if (!QDir().mkpath(QFileInfo(path()).path()) || !QFile::copy(templatePath(), path()))
            return false;
        m_db = std::make_unique<StorageSchemaTestDb>(path(), false);
        return m_db->isOpen();
    }

    // The breakage of spoil() that deletes the file.
    static QString missingFile() { return QStringLiteral("missing file"); }

    // Makes the next read of the file fail: missingFile() deletes it, any
    // other text is a statement run on it (dropping a table, say).
    bool spoil(const QString& breakage)
    {
        if (breakage != missingFile())
            return m_db->exec(breakage);
        remove();
        return true;
    }

    // Closes the test's connection and deletes the file with its write-ahead
    // log: a log left by a killed server would be replayed into the next copy.
    void remove()
    {
        m_db.reset();
        for (const QString& ending : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path() + ending);
    }

    // The test's own connection to the file.
    StorageSchemaTestDb& db() const { return *m_db; }

private:
    static QString templatePath() { return QStringLiteral("template_db"); }

    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_db;
};
