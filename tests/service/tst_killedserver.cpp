// The real server killed (SIGKILL) while three clients create folders, a
// few each on their way at any time: the storage file it leaves passes
// SQLite's integrity check, holds every folder whose creation was answered,
// each whole (its row and its attribute value, or neither), and the server
// starts again on it and takes a login. Killed in the middle of a folder
// copy, whose version files are in place before its rows are stored, it
// leaves files that no row names: the next start removes those, and only
// those.
#include "commandclient.h"
#include "fileclient.h"
#include "pipegate.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Пароль-1");
const QStringList kWriters{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
const int kWorkFolder = 1;
const int kAttribute = 3;
// Long enough for the writes to queue up in the server's SQL thread.
const int kWritingMs = 1500;
const int kInFlight = 4;

// The writers (administrators, right 0) and the folder they write in.
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    QString admin(64, QLatin1Char('0'));
    admin[0] = QLatin1Char('1');
    if (!db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                     "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
                     QStringLiteral("INSERT INTO documents (id, parent_id, type, name, name_lower, owner, parent_perm, "
                                    "status) VALUES (%1, -1, 0, 'Work', 'work', 0, 0, 0)")
                         .arg(kWorkFolder)})
        || !addEntry(db, 100, -1, Company, QStringLiteral("Trust")))
        return false;
    for (int i = 0; i < kWriters.size(); ++i) {
        const qint64 id = 110 + i;
        if (!addEntry(db, id, 100, User, kWriters.at(i), {{"password", md5(kPassword)}, {"mask", 256}})
            || !addUserRole(db, id, 1))
            return false;
    }
    return true;
}

QString createFolder(const QString& session, const QString& name)
{
    return QStringLiteral("<command::create_folder session_id=\"%1\" parent_id=\"%2\" name=\"%3\">"
                          "<attr_value attr_id=\"%4\" value=\"%3\"/></command::create_folder>")
        .arg(session)
        .arg(kWorkFolder)
        .arg(name)
        .arg(kAttribute);
}

// The name and id of the folder a creation was answered with; empty for
// any other answer.
QPair<QString, QString> created(const QString& reply)
{
    QDomDocument document;
    if (!document.setContent(reply))
        return {};
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("command::create_folder"))
        return {};
    return {root.attribute(QStringLiteral("path")).section(QLatin1Char('/'), -1), root.attribute(QStringLiteral("id"))};
}

// The folder a copy is killed in: documents with a version file each, the
// last one's a named pipe that holds the copier until the kill. The copy
// takes a folder's documents in the order of their ids.
const qint64 kCopiedFolder = 2;
const qint64 kFirstCopied = 3;
const int kCopiedBeforeKill = 12;
const qint64 kHeldCopied = kFirstCopied + kCopiedBeforeKill;

bool writeCopiedFolder(const StorageSchemaTestDb& db)
{
    const QString document = QStringLiteral("INSERT INTO documents (id, parent_id, type, name, name_lower, owner, "
                                            "parent_perm, status) VALUES (%1, %2, %3, '%4', '%4', 0, 0, 0)");
    QStringList rows{document.arg(kCopiedFolder).arg(-1).arg(0).arg(QStringLiteral("folder"))};
    for (qint64 id = kFirstCopied; id <= kHeldCopied; ++id) {
        rows << document.arg(id).arg(kCopiedFolder).arg(1).arg(QStringLiteral("d%1").arg(id))
             << QStringLiteral("INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, "
                               "sum, rows) VALUES (%1, 1, 110, '20240101100000', 'v', 1, 'doc', '1', 0)")
                    .arg(id);
    }
    return db.execAll(rows);
}

bool writeStorageFile(const QString& name, const QByteArray& bytes)
{
    QFile file(QStringLiteral("storage/") + name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString versionFileName(qint64 id, int version)
{
    return QStringLiteral("%1_%2.ver").arg(id).arg(version);
}

// Every file below storage/, by its path there, with its bytes (a pipe's
// are not read).
QMap<QString, QByteArray> storageFiles()
{
    const QDir storage(QStringLiteral("storage"));
    QMap<QString, QByteArray> files;
    QDirIterator it(storage.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        const bool regular = it.fileInfo().isFile();
        files.insert(storage.relativeFilePath(file.fileName()),
                     regular && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

// The version files the rows name.
QStringList namedVersionFiles(const StorageSchemaTestDb& db)
{
    QStringList names;
    for (const QString& row : db.rows(QStringLiteral("SELECT doc_id, version FROM doc_versions"))) {
        const QStringList values = row.split(QLatin1Char('|'));
        names << versionFileName(values.value(0).toLongLong(), values.value(1).toInt());
    }
    return names;
}

struct Writer
{
    std::unique_ptr<CommandClient> client = std::make_unique<CommandClient>();
    QString session;
    int asked = 0;
    int answered = 0;
};

} // namespace

class tst_KilledServer : public QObject
{
    Q_OBJECT

private slots:
    void answeredWritesOutliveAKill();
    void aCopyCutShortLeavesNoFileBehind();

private:
    bool keep(const QString& reply);
    bool ask(Writer& writer, int index);

    // name -> id of every creation the server answered
    QMap<QString, QString> m_answered;
};

bool tst_KilledServer::keep(const QString& reply)
{
    const QPair<QString, QString> folder = created(reply);
    if (folder.second.isEmpty()) {
        qWarning() << "not a creation:" << reply;
        return false;
    }
    m_answered.insert(folder.first, folder.second);
    return true;
}

// Keeps kInFlight creations of the writer on their way.
bool tst_KilledServer::ask(Writer& writer, int index)
{
    while (writer.asked - writer.answered < kInFlight) {
        const QString name = QStringLiteral("w%1_%2").arg(index).arg(writer.asked++);
        if (!writer.client->send(createFolder(writer.session, name)))
            return false;
    }
    return true;
}

void tst_KilledServer::answeredWritesOutliveAKill()
{
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    QVERIFY(writeData(file.db()));
    // Nothing of the test holds the file open while the server dies: what
    // the next connection finds is what the server's commits left.
    file.db().close();
    const ServerPorts ports = useFreePorts();
    ServerProcess server;
    QVERIFY2(server.start(ports.cmd), server.errors());

    std::vector<Writer> writers(kWriters.size());
    for (int i = 0; i < kWriters.size(); ++i) {
        writers[i].session = SessionUsers::logInOn(*writers[i].client, ports.cmd,
                                                   SessionUsers::loginRequestFor(kWriters.at(i), kPassword),
                                                   ServerProcess::kWaitMs);
        QVERIFY(!writers[i].session.isEmpty());
    }

    // Each writer keeps a few creations on their way, one connection after
    // the other; the kill comes while they are, with whatever the SQL thread
    // holds queued or half done.
    const QDeadlineTimer writing(kWritingMs);
    while (!writing.hasExpired()) {
        for (int i = 0; i < int(writers.size()); ++i) {
            QVERIFY(ask(writers[i], i));
            QVERIFY(keep(writers[i].client->nextReply()));
            ++writers[i].answered;
        }
    }
    for (int i = 0; i < int(writers.size()); ++i)
        QVERIFY(ask(writers[i], i));
    server.process().kill();
    QVERIFY(server.process().waitForFinished(ServerProcess::kWaitMs));
    // An answer that reached the client before the kill was given.
    for (Writer& writer : writers) {
        for (const QString& reply : writer.client->repliesUntilClosed())
            QVERIFY(keep(reply));
    }
    QVERIFY2(m_answered.size() > 3 * kWriters.size(), qPrintable(QString::number(m_answered.size())));

    {
        StorageSchemaTestDb after(StorageDbFile::path(), false);
        QVERIFY(after.isOpen());
        QCOMPARE(after.rows("PRAGMA integrity_check"), QStringList("ok"));
        const QStringList folders =
            after.rows(QStringLiteral("SELECT d.name, d.id, IFNULL(v.value, '-') FROM documents d LEFT JOIN "
                                      "doc_attr_values v ON v.doc_id = d.id AND v.attr_id = %1 WHERE d.parent_id = %2")
                           .arg(kAttribute)
                           .arg(kWorkFolder));
        QMap<QString, QString> stored;
        for (const QString& row : folders) {
            const QStringList values = row.split(QLatin1Char('|'));
            // A creation is stored whole or not at all.
            QCOMPARE(values.value(2), values.value(0));
            stored.insert(values.value(0), values.value(1));
        }
        QCOMPARE(after.value(QStringLiteral("SELECT count(*) FROM doc_attr_values WHERE attr_id = %1")
                                 .arg(kAttribute))
                     .toInt(),
                 stored.size());
        for (auto it = m_answered.cbegin(); it != m_answered.cend(); ++it)
            QVERIFY2(stored.value(it.key()) == it.value(), qPrintable(it.key() + " answered as " + it.value()));
    }

    ServerProcess again;
    QVERIFY2(again.start(ports.cmd), again.errors());
    CommandClient client;
    QVERIFY(!SessionUsers::logInOn(client, ports.cmd, SessionUsers::loginRequestFor(kWriters.first(), kPassword),
                                   ServerProcess::kWaitMs)
                 .isEmpty());
    QCOMPARE(again.stop(), 0);
}

void tst_KilledServer::aCopyCutShortLeavesNoFileBehind()
{
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    QVERIFY(writeData(file.db()));
    QVERIFY(writeCopiedFolder(file.db()));
    file.db().close();
    QVERIFY(QDir().mkpath(QStringLiteral("storage")));
    for (qint64 id = kFirstCopied; id < kHeldCopied; ++id)
        QVERIFY(writeStorageFile(versionFileName(id, 1), "version of " + QByteArray::number(id)));
    QVERIFY(PipeGate::make(QStringLiteral("storage/") + versionFileName(kHeldCopied, 1)));
    // Files the server did not make, one of them named as a version file.
    QVERIFY(writeStorageFile(QStringLiteral("notes.txt"), "the administrator's"));
    QVERIFY(writeStorageFile(versionFileName(999, 1), "no row names it"));

    const ServerPorts ports = useFreePorts();
    ServerProcess server;
    QVERIFY2(server.start(ports.cmd), server.errors());
    CommandClient login;
    const QString session =
        SessionUsers::logInOn(login, ports.cmd, SessionUsers::loginRequestFor(kWriters.first(), kPassword),
                              ServerProcess::kWaitMs);
    QVERIFY(!session.isEmpty());
    // A copy stored before the kill keeps its file.
    FileClient stored;
    QVERIFY(stored.connectTo(ports.data));
    QVERIFY(stored.sendRaw(FileClient::copyFrame(kFirstCopied, 0, kWorkFolder, QStringLiteral("kept"), session)));
    const QString answer = stored.nextAnswer(ServerProcess::kWaitMs).text();
    QVERIFY2(answer.contains(QLatin1String("<command::create_doc ")), qPrintable(answer));

    const QMap<QString, QByteArray> before = storageFiles();
    FileClient cut;
    QVERIFY(cut.connectTo(ports.data));
    QVERIFY(cut.sendRaw(FileClient::copyFrame(kCopiedFolder, 0, kWorkFolder, QStringLiteral("cut"), session)));
    // Every document before the held one has its copy's file in place.
    const auto newVersionFiles = [&] {
        QStringList names;
        for (const QString& name : storageFiles().keys()) {
            if (!before.contains(name) && name.endsWith(QLatin1String(".ver")))
                names << name;
        }
        return names;
    };
    QVERIFY(QTest::qWaitFor([&] { return newVersionFiles().size() == kCopiedBeforeKill; }, ServerProcess::kWaitMs));
    server.process().kill();
    QVERIFY(server.process().waitForFinished(ServerProcess::kWaitMs));

    StorageSchemaTestDb after(StorageDbFile::path(), false);
    QVERIFY(after.isOpen());
    const QStringList named = namedVersionFiles(after);
    after.close();
    // The crash left them: no row names any.
    for (const QString& name : newVersionFiles())
        QVERIFY2(!named.contains(name), qPrintable(name));

    ServerProcess again;
    QVERIFY2(again.start(ports.cmd), again.errors());
    QCOMPARE(storageFiles(), before);
    QCOMPARE(again.stop(), 0);
}

QTEST_MAIN(tst_KilledServer)
#include "tst_killedserver.moc"
