#include "DocMgr/copyrecord.h"

#include "DocMgr/docmgrinternal.h"
#include "Utils/Sql/sqlmgr.h"
#include "logging.h"
#include "zimpath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Names are drawn at random; one already there (a record a failed start
// kept) is passed over.
const int kNameTries = 16;
// The ids of one IN list of the start's check.
const int kIdsPerQuery = 500;

QString recordName(quint64 serial)
{
    return QStringLiteral("copy_") + QString::number(serial, 16) + QStringLiteral(".ids");
}

// Only a regular file named as recordName() names it is the server's: the
// start reads it and removes what it names, so anything else put in the
// folder is left alone.
bool isRecord(const QFileInfo& entry)
{
    static const QRegularExpression pattern(QStringLiteral("^copy_[0-9a-f]{1,16}\\.ids$"));
    return entry.isFile() && !entry.isSymLink() && pattern.match(entry.fileName()).hasMatch();
}

// What is not a record stays for good: said at every start, so that whoever
// put it there can take it away. Each entry is named on a debug line of its
// own, quoted as the log quotes a text, so that no name reads as two and none
// is left unnamed however many there are. The error line, which the journal
// keeps too (it shows no debug line), gives the count and the first few
// names, and says where the others are, within a bound whatever the folder
// holds.
void sayPassedOver(const QStringList& names)
{
    if (names.isEmpty())
        return;
    constexpr int kNamedInLine = 3;
    {
        QDebug line = LOG_ERR << "storage: what is not a record of a copy in" << CopyRecord::folder()
                              << "is left in place:" << names.size()
                              << (names.size() == 1 ? "entry, named on a debug line of the log:"
                                                    : "entries, each named on a debug line of the log; the first:");
        for (const QString& name : names.mid(0, kNamedInLine))
            line << name;
        if (names.size() > kNamedInLine)
            line << "and" << names.size() - kNamedInLine << "more";
    }
    for (const QString& name : names)
        LOG_DBG << "storage: left in place among the records of copies:" << name;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= size_t(written);
    }
    return true;
}

// A new file's name reaches the disk with its folder's sync.
bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The document a version file belongs to: "<id>_<version>.ver"; 0 for any
// other name.
qint64 versionFileOwner(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,18})_\\d{1,9}\\.ver$"));
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// The documents the records name; false when one cannot be read.
bool namedIds(const QFileInfoList& records, QSet<qint64>* ids)
{
    for (const QFileInfo& record : records) {
        QFile file(record.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            LOG_ERR << FS_ERR << "cannot read" << record.filePath();
            return false;
        }
        // A line without its end was cut short (by a power cut): it may
        // name another document than the one noted, whose files would have
        // come after it anyway.
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeLast();
        for (const QByteArray& line : qAsConst(lines)) {
            bool number = false;
            const qint64 id = line.toLongLong(&number);
            if (number && id > 0)
                ids->insert(id);
        }
    }
    return true;
}

// Of ids, those a row of documents or doc_versions names. False when the
// database cannot say.
bool storedIds(const QSet<qint64>& ids, QSet<qint64>* stored)
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << DB_ERR << "the storage database cannot be opened";
        return false;
    }
    const QList<qint64> all = ids.values();
    QSqlQuery query(*db);
    for (int first = 0; first < all.size(); first += kIdsPerQuery) {
        const QString list = DocMgrInternal::joinIds(all.mid(first, kIdsPerQuery));
        // The list is made of numbers here, never of input.
        const QString sql = QStringLiteral("SELECT id FROM documents WHERE id IN (%1) "
                                           "UNION SELECT doc_id FROM doc_versions WHERE doc_id IN (%1)")
                                .arg(list);
        if (!query.exec(sql)) {
            LOG_ERR << DB_ERR << query.lastError().text();
            return false;
        }
        while (query.next())
            stored->insert(query.value(0).toLongLong());
    }
    return true;
}

// The version files of the documents in orphans; false when one of them
// could not be removed.
bool removeVersionFiles(const QSet<qint64>& orphans, int* removed)
{
    bool whole = true;
    // Links are not the server's: it puts regular files in place.
    QDirIterator files(zimPath::getPath(zimPath::StorageDir), {QStringLiteral("*.ver")},
                       QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!orphans.contains(versionFileOwner(files.fileName())))
            continue;
        if (QFile::remove(path)) {
            ++*removed;
        } else {
            LOG_ERR << FS_ERR << "storage: cannot remove" << path;
            whole = false;
        }
    }
    return whole;
}

} // namespace

CopyRecord::~CopyRecord()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString CopyRecord::folder()
{
    return zimPath::getPath(zimPath::StorageDir) + QStringLiteral("copying/");
}

bool CopyRecord::open()
{
    if (!QDir().mkpath(folder()))
        return false;
    for (int tries = 0; tries < kNameTries; ++tries) {
        const QString path = folder() + recordName(QRandomGenerator::global()->generate64());
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_path = path;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool CopyRecord::note(qint64 docId)
{
    const bool first = m_fd < 0;
    if (first && !open()) {
        LOG_ERR << FS_ERR << "the copy cannot record the files it puts in place in" << folder() << ":"
                << std::strerror(errno);
        return false;
    }
    // Later lines need no sync of their own: a killed process loses no
    // write the system has taken.
    if (!writeAll(m_fd, QByteArray::number(docId) + '\n')
        || (first && (::fdatasync(m_fd) != 0 || !syncFolder(folder())))) {
        LOG_ERR << FS_ERR << "the copy cannot record the files it puts in place in" << m_path << ":"
                << std::strerror(errno);
        return false;
    }
    return true;
}

void CopyRecord::settle()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // A removal a power cut undoes only makes the next start look again.
    if (!m_path.isEmpty() && !QFile::remove(m_path))
        LOG_ERR << FS_ERR << "cannot remove" << m_path;
    m_path.clear();
}

int CopyRecord::removeLeftovers()
{
    QFileInfoList records;
    QStringList others;
    const QFileInfoList entries =
        QDir(folder()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (isRecord(entry))
            records << entry;
        else
            others << entry.fileName();
    }
    sayPassedOver(others);
    if (records.isEmpty())
        return 0;
    QSet<qint64> named;
    QSet<qint64> stored;
    if (!namedIds(records, &named) || (!named.isEmpty() && !storedIds(named, &stored))) {
        LOG_ERR << "storage: the records of copies cut short are kept for the next start: they or the rows "
                   "cannot be read";
        return 0;
    }
    int removed = 0;
    const QSet<qint64> orphans = named - stored;
    const bool whole = orphans.isEmpty() || removeVersionFiles(orphans, &removed);
    LOG_DBG << "storage: copies cut short by the end of an earlier run left" << removed
            << "version files that no row names; removed";
    if (!whole)
        return removed;
    for (const QFileInfo& record : records) {
        if (!QFile::remove(record.filePath()))
            LOG_ERR << FS_ERR << "cannot remove" << record.filePath();
    }
    return removed;
}
