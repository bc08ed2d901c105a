#pragma once

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "rightsmasks.h"
#include "serverports.h"
#include "sqlqueuegate.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

// The storage database and the version files the upload and download tests
// work on, with the caches filled from them. Users: company 1 > group 2 >
// reader 3, checker 4 (role 101: the checking right), stranger 5; company 1 >
// group 6 > author 7, colleague 8. Status 60 waits for the checker.
// Documents at the top, each with its own permissions:
//   101 document, checker 4, in status 60; reader 3 reads, checker 4 writes;
//       versions 1 to 3, files for 1 and 3 (3 is two chunks)
//   102 estimate with the password "secret"; reader reads; version 1
//   103 file kept under 101 (kind 8, inherits); version 1
//   104 estimate whose version 1 is an empty file; reader reads
//   105 estimate whose version 1 is exactly one chunk; reader reads
//   110 folder whose DVK checking is on; reader reads
//   111 document in 110 (inherits); version 1
//   120 conclusion on 101 by author 7; version 1
class FileChannelData
{
public:
    static constexpr qint64 kChunk = 1048576;

    enum UserId : qint64 { Reader = 3, Checker = 4, Stranger = 5, Author = 7, Colleague = 8 };
    enum DocId : qint64 {
        Document = 101,
        Protected = 102,
        Attachment = 103,
        EmptyFile = 104,
        OneChunk = 105,
        DvkFolder = 110,
        InDvkFolder = 111,
        Conclusion = 120,
    };
    static constexpr int kCheckerStatus = 60;

    static QString versionPath(qint64 docId, int version)
    {
        return QStringLiteral("storage/%1_%2.ver").arg(docId).arg(version);
    }
    static QByteArray randomBytes(int size, quint32 seed)
    {
        QRandomGenerator random(seed);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    }
    static QString passwordDigest() { return StorageUserRows::md5(QStringLiteral("secret")); }

    // In initTestCase: the database, the files and the caches.
    bool build()
    {
        if (!m_file.build() || !m_file.renew())
            return false;
        // The DVK records are loaded for this client only.
        writeServerSetting(QStringLiteral("client_id"), 1);
        return addUsers() && addDocuments() && addFiles() && fillCaches();
    }
    void remove() { m_file.remove(); }

    StorageSchemaTestDb& db() const { return m_file.db(); }
    // The journal's rows of the error lines holding line, once the writes
    // queued before have run.
    QStringList errorRows(const QString& line) const
    {
        drainSqlQueue();
        return db().rows(QStringLiteral("SELECT add_info FROM access_history WHERE event_type = 11 ORDER BY id"))
            .filter(line);
    }

private:
    bool addUsers()
    {
        using namespace StorageUserRows;
        const StorageSchemaTestDb& db = m_file.db();
        return replaceWithAcmeTeam(db) && addEntry(db, 6, 1, Group, QStringLiteral("Other"))
               && addEntry(db, Reader, 2, User, QStringLiteral("reader"))
               && addEntry(db, Checker, 2, User, QStringLiteral("checker"))
               && addEntry(db, Stranger, 2, User, QStringLiteral("stranger"))
               && addEntry(db, Author, 6, User, QStringLiteral("author"))
               && addEntry(db, Colleague, 6, User, QStringLiteral("colleague"))
               && db.insertRow(QStringLiteral("roles"), {{QStringLiteral("id"), 101},
                                                         {QStringLiteral("name"), QStringLiteral("checkers")},
                                                         {QStringLiteral("mask"), RightsMaskTest::maskWith({13})}})
               && addUserRole(db, Checker, 101)
               && db.exec(QStringLiteral("INSERT INTO statuses (id, name, receiver, abilities, type, id_schema) "
                                         "VALUES (%1, 'check', 2, 0, 1, 0)")
                              .arg(kCheckerStatus));
    }

    bool addDocuments()
    {
        using namespace StorageDocRows;
        const StorageSchemaTestDb& db = m_file.db();
        const QVariantMap own{{QStringLiteral("parent_perm"), 0}};
        bool ok = addDocument(db, Document, -1, StorageDocRows::Document, QStringLiteral("d101"),
                              {{QStringLiteral("parent_perm"), 0},
                               {QStringLiteral("status"), kCheckerStatus},
                               {QStringLiteral("checker_id"), Checker}})
                  && addDocument(db, Protected, -1, Estimate, QStringLiteral("d102"),
                                 {{QStringLiteral("parent_perm"), 0}, {QStringLiteral("password"), passwordDigest()}})
                  && addDocument(db, Attachment, Document, BareFolder, QStringLiteral("d103"))
                  && addDocument(db, EmptyFile, -1, Estimate, QStringLiteral("d104"), own)
                  && addDocument(db, OneChunk, -1, Estimate, QStringLiteral("d105"), own)
                  && addDocument(db, DvkFolder, -1, Folder, QStringLiteral("d110"), own)
                  && addDocument(db, InDvkFolder, DvkFolder, StorageDocRows::Document, QStringLiteral("d111"))
                  && addDocument(db, Conclusion, Document, StorageDocRows::Conclusion, QStringLiteral("c120"),
                                 {{QStringLiteral("owner"), Author}})
                  && db.exec(QStringLiteral("INSERT INTO doc_delivery VALUES (%1, '')").arg(Conclusion))
                  && db.exec(QStringLiteral("INSERT INTO doc_dvk_checking VALUES (%1, 5, 3, 1)").arg(DvkFolder))
                  && addPermission(db, Document, Reader, 1) && addPermission(db, Document, Checker, 3);
        for (qint64 id : {Protected, EmptyFile, OneChunk, DvkFolder})
            ok = ok && addPermission(db, id, Reader, 1);
        const QList<QPair<qint64, int>> versions{{Document, 1}, {Document, 2}, {Document, 3}, {Protected, 1},
                                                 {Attachment, 1}, {EmptyFile, 1}, {OneChunk, 1}, {InDvkFolder, 1},
                                                 {Conclusion, 1}};
        for (const auto& [docId, version] : versions)
            ok = ok && db.exec(QStringLiteral("INSERT INTO doc_versions (doc_id, version) VALUES (%1, %2)")
                                   .arg(docId)
                                   .arg(version));
        return ok;
    }

    bool addFiles()
    {
        QDir().mkpath(QStringLiteral("storage"));
        QDir().mkpath(QStringLiteral("templates"));
        bool ok = writeFile(versionPath(Document, 1), randomBytes(1000, 1))
                  && writeFile(versionPath(Document, 3), randomBytes(int(kChunk) + 5, 3))
                  && writeFile(versionPath(EmptyFile, 1), QByteArray())
                  && writeFile(versionPath(OneChunk, 1), randomBytes(int(kChunk), 5))
                  && writeFile(QStringLiteral("templates/conclusion.doc"), randomBytes(300, 6));
        for (qint64 id : {Protected, Attachment, InDvkFolder, Conclusion})
            ok = ok && writeFile(versionPath(id, 1), randomBytes(200, quint32(id)));
        return ok;
    }

    bool fillCaches()
    {
        QSqlDatabase* db = m_file.db().db();
        return PermissionsMgr::instance()->init(db) && UsersCache::instance()->init(db)
               && StatusesCache::instance()->init(db) && DocumentsCache::instance()->init(db);
    }

    StorageDbFile m_file;
};
