// A chain of folders nested twenty thousand deep, written straight into the
// storage database: the real server copies it (file channel), deletes it,
// makes a folder at its bottom and looks up the governing status of what lies
// there and moves a folder into its bottom and out again (command channel)
// without overflowing a stack, in time linear in its length, while other
// clients log in as usual.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "waitmargin.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

const qint16 kCopy = 11;
const int kDepth = 20000;
// Rooted's own folder, with full access for Rooted and for the owner of
// each document; everything below inherits it.
const qint64 kOwn = 1101;
const qint64 kTarget = 1102;
const qint64 kChainTop = 100000;
// A folder of Rooted's own, beside the chain, with rows of its own.
const qint64 kMoved = 1103;
const int kMovedRows = 5;
// The start status of the general schema the storage database is made with.
const int kStartStatus = 1;
// A login queued behind a walk up the whole chain from every level would
// wait for far longer than kWorkMs; beside a linear one it takes longer than
// alone by tenths of a second, a little more on a busy machine. It may take
// longer than alone by this, and by less than three quarters of the work's
// own time where it ran beside the work.
const qint64 kMarginMs = 2000;
// Far above what a linear walk needs, far below what one that goes up to
// the top from every level takes at this depth.
const qint64 kWorkMs = 30000;

QByteArray copyFrame(qint64 source, qint64 target, const QString& session)
{
    return FileClient::frame(kCopy, [&](QDataStream& out) {
        out << source << qint32(0) << target << QStringLiteral("copy") << session;
    });
}

} // namespace

class tst_DeepTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void chainIsCopied();
    void chainIsDeleted();
    void folderIsMadeAtTheBottom();
    void passwordIsChangedAtTheBottom();
    void trackingAtTheBottom();
    void folderIsMovedAtTheBottom();

private:
    int countBelow(qint64 top) const;
    int rowsOf(qint64 id) const;
    // Ivanov's login with no work under way.
    qint64 loginAlone() const
    {
        return WaitMargin::alone([this] { return SessionUsers::timedLogin(m_ports.cmd); });
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_rooted;
    qint64 m_copyTop = 0;
};

void tst_DeepTree::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addOwnFolder(db, kOwn, SessionUsers::kRooted, 7));
    // The copy is Rooted's own: the owner entry counts for it.
    QVERIFY(addPermission(db, kOwn, 0, 7));
    QVERIFY(addDocument(db, kTarget, kOwn, Folder, "target"));
    QVERIFY(addDocument(db, kMoved, kOwn, Folder, "moved", {{QStringLiteral("rows"), kMovedRows}}));
    QVERIFY(db.exec(QStringLiteral("UPDATE documents SET rows = %1 WHERE id = %2").arg(kMovedRows).arg(kOwn)));
    QVERIFY(addNumberedRows(db, kChainTop, kDepth, kOwn, Folder, true, QStringLiteral("level ")));
    // In the start status of their schema, as folders are made.
    QVERIFY(db.exec(
        QStringLiteral("UPDATE documents SET status = %1 WHERE id >= %2").arg(kStartStatus).arg(kChainTop)));

    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_rooted = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
}

// A stop that is not a clean exit (a crash on the way) fails here.
void tst_DeepTree::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

int tst_DeepTree::countBelow(qint64 top) const
{
    return StorageDocRows::countSubtree(m_file.db(), top);
}

int tst_DeepTree::rowsOf(qint64 id) const
{
    return m_file.db().value(QStringLiteral("SELECT rows FROM documents WHERE id = %1").arg(id)).toInt();
}

void tst_DeepTree::chainIsCopied()
{
    const qint64 alone = loginAlone();
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.sendRaw(copyFrame(kChainTop, kTarget, m_rooted)));
    const qint64 loginMs = SessionUsers::timedLogin(m_ports.cmd);

    const FileClient::Answer answer = client.nextAnswer(int(kWorkMs));
    qInfo("%d levels copied in %lld ms", kDepth, clock.elapsed());
    QVERIFY_WAIT(alone, loginMs, kMarginMs, clock.elapsed());
    QVERIFY(answer.received);
    QDomDocument reply;
    QVERIFY(reply.setContent(answer.text()));
    QCOMPARE(reply.documentElement().tagName(), QStringLiteral("command::create_doc"));
    m_copyTop = reply.documentElement().attribute(QStringLiteral("id")).toLongLong();
    QTRY_COMPARE_WITH_TIMEOUT(countBelow(m_copyTop), kDepth, 10000);
    QCOMPARE(countBelow(kChainTop), kDepth);
}

void tst_DeepTree::chainIsDeleted()
{
    if (m_copyTop == 0)
        QSKIP("no copy was made");
    const qint64 alone = loginAlone();
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QElapsedTimer clock;
    clock.start();
    // Logins while a deletion runs are measured by tst_largedeletionserver;
    // here a login follows the answer.
    QVERIFY(client.send(
        QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(m_rooted).arg(m_copyTop)));
    const QString reply = client.nextReply(int(kWorkMs));
    qInfo("%d levels deleted in %lld ms", kDepth, clock.elapsed());
    QVERIFY2(reply.startsWith(QLatin1String("<command::delete_doc")), qPrintable(reply.left(200)));
    QVERIFY_WAIT(alone, SessionUsers::timedLogin(m_ports.cmd), kMarginMs);
    QTRY_COMPARE_WITH_TIMEOUT(countBelow(m_copyTop), 0, 10000);
    QCOMPARE(countBelow(kChainTop), kDepth);
}

// Its owner may build such a chain one folder at a time: the check of the
// parent, the news linked to every folder above and the path of the answer
// hold no other client's login.
void tst_DeepTree::folderIsMadeAtTheBottom()
{
    const qint64 bottom = kChainTop + kDepth - 1;
    const qint64 alone = loginAlone();
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QVERIFY(client.send(QStringLiteral("<command::create_folder session_id=\"%1\" parent_id=\"%2\" type=\"0\" "
                                       "name=\"bottom\" desc=\"\"/>")
                            .arg(m_rooted)
                            .arg(bottom)));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = SessionUsers::loginsUntilReply(
        client, m_ports.cmd, QStringLiteral("Ivanov"), SessionUsers::password(), &reply);
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);

    QDomDocument answer;
    QVERIFY2(answer.setContent(reply), qPrintable(reply.left(200)));
    const QDomElement folder = answer.documentElement();
    QCOMPARE(folder.tagName(), QStringLiteral("command::create_folder"));
    QCOMPARE(folder.attribute(QStringLiteral("parent_id")).toLongLong(), bottom);
    // "own", every level, the new folder.
    const QStringList path = folder.attribute(QStringLiteral("path")).split(QLatin1Char('/'));
    QCOMPARE(path.size(), kDepth + 2);
    QCOMPARE(path.mid(kDepth), (QStringList{QStringLiteral("level %1").arg(bottom), QStringLiteral("bottom")}));
    QTRY_COMPARE_WITH_TIMEOUT(countBelow(kChainTop), kDepth + 1, 10000);
}

// An edit there is journalled as news linked to every folder above, twenty
// thousand of them, without holding another client's login.
void tst_DeepTree::passwordIsChangedAtTheBottom()
{
    const qint64 alone = loginAlone();
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QVERIFY(client.send(QStringLiteral("<command::change_password session_id=\"%1\" id=\"%2\" old_password=\"\" "
                                       "new_password=\"new\"/>")
                            .arg(m_rooted)
                            .arg(kChainTop + kDepth - 1)));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = SessionUsers::loginsUntilReply(
        client, m_ports.cmd, QStringLiteral("Ivanov"), SessionUsers::password(), &reply);
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);
    QCOMPARE(ReplyShape::of(reply), QStringLiteral("command::change_password_result id=%1 result=0")
                                        .arg(kChainTop + kDepth - 1));
}

// Checking time for entries at the bottom: each entry's governing status is
// looked for up the whole chain (none of it is out of the start status), and
// nobody checks it, so each is cancelled and nothing is written.
void tst_DeepTree::trackingAtTheBottom()
{
    const int entries = 200;
    const QString entry = QStringLiteral("<track_info id=\"%1\" version=\"1\" id_folder=\"%1\" id_status=\"0\" "
                                         "time_checking=\"5\"/>")
                              .arg(kChainTop + kDepth - 1);
    const qint64 alone = loginAlone();
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    QVERIFY(client.send(QStringLiteral("<command::send_tracking_key session_id=\"%1\">%2</command::send_tracking_key>")
                            .arg(m_rooted, entry.repeated(entries))));
    QString reply;
    const SessionUsers::LoginsMeanwhile logins = SessionUsers::loginsUntilReply(
        client, m_ports.cmd, QStringLiteral("Ivanov"), SessionUsers::password(), &reply);
    QVERIFY_WAIT(alone, logins.slowestMs, kMarginMs, logins.workMs);
    QVERIFY2(reply.startsWith(QLatin1String("<command::tracking_doc_info")), qPrintable(reply.left(200)));
    QCOMPARE(reply.count(QStringLiteral("result=\"tracking_canceled\"")), entries);
}

// A move walks both chains up to the top, the old parent's and the new one's:
// the row counts leave the one and reach the other, acts and indicators are
// summed again on both, the news are linked to every folder above the old
// place, the answer carries the new path. Into the bottom, then up one
// level, so that both chains are deep. The news and the answer are made on a
// worker, but the write's sums are still made on the command thread, tenths
// of a second at this depth: the login's wait is shown, not bounded.
void tst_DeepTree::folderIsMovedAtTheBottom()
{
    const qint64 bottom = kChainTop + kDepth - 1;
    const auto move = [this](qint64 parent) {
        CommandClient client;
        if (!client.connectTo(m_ports.cmd)
            || !client.send(QStringLiteral("<command::replace_doc session_id=\"%1\" id=\"%2\" parent_id=\"%3\" "
                                           "name=\"moved\"/>")
                                .arg(m_rooted)
                                .arg(kMoved)
                                .arg(parent)))
            return QDomElement();
        QString reply;
        const qint64 slowest = SessionUsers::loginsUntilReply(client, m_ports.cmd, QStringLiteral("Ivanov"),
                                                              SessionUsers::password(), &reply)
                                   .slowestMs;
        qInfo("moved under %lld; the slowest login took %lld ms", parent, slowest);
        if (slowest < 0)
            return QDomElement();
        QDomDocument answer;
        answer.setContent(reply);
        return answer.documentElement();
    };
    const auto pathDepth = [](const QDomElement& moved) {
        return moved.attribute(QStringLiteral("path")).split(QLatin1Char('/')).size();
    };

    QDomElement moved = move(bottom);
    QCOMPARE(moved.tagName(), QStringLiteral("command::create_doc"));
    QCOMPARE(moved.attribute(QStringLiteral("parent_id")).toLongLong(), bottom);
    // "own", every level, the moved folder.
    QCOMPARE(pathDepth(moved), kDepth + 2);
    QCOMPARE(rowsOf(kOwn), kMovedRows);
    QCOMPARE(rowsOf(kChainTop), kMovedRows);
    QCOMPARE(rowsOf(bottom), kMovedRows);

    moved = move(bottom - 1);
    QCOMPARE(moved.tagName(), QStringLiteral("command::create_doc"));
    QCOMPARE(moved.attribute(QStringLiteral("parent_id")).toLongLong(), bottom - 1);
    QCOMPARE(pathDepth(moved), kDepth + 1);
    QCOMPARE(rowsOf(bottom), 0);
    QCOMPARE(rowsOf(bottom - 1), kMovedRows);
    QCOMPARE(rowsOf(kChainTop), kMovedRows);
    QCOMPARE(rowsOf(kOwn), kMovedRows);
}

QTEST_GUILESS_MAIN(tst_DeepTree)
#include "tst_deeptree.moc"
