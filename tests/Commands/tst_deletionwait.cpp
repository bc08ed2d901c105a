// A deletion in process against the requests under way in what it takes,
// each stood in for by the hold it takes (TreeHold): a copy reading what it
// deletes makes it wait, and no new copy or write starts there meanwhile;
// a write into it refuses it; a second deletion waits for the first. The
// test decides when each hold ends.
#include "Commands/EditCommands/deletedoccommand.h"
#include "Commands/commandframe.h"
#include "DocMgr/treehold.h"
#include "cp1251text.h"
#include "records/rightsmask.h"
#include "sessions/sessionregistry.h"

#include "cachedstorage.h"
#include "replyshape.h"
#include "serverports.h"

#include <QBuffer>
#include <QDomDocument>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

// -1
//  +- 1 Top > 2 Folder > 3 Doc
//           > 5 link to 3
const qint64 kTop = 1;
const qint64 kFolder = 2;
const qint64 kDoc = 3;
const qint64 kLink = 5;
const QStringList kTree = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES "
    "(1, -1, 0, 'Top', 0, 1, 0), (2, 1, 0, 'Folder', 0, 1, 0), (3, 2, 1, 'Doc', 0, 1, 0), "
    "(5, 1, 10, 'Link', 0, 1, 0)",
    "INSERT INTO doc_links (link_id, src_id) VALUES (5, 3)",
};
const QString kSession = QStringLiteral("7001_110");

// Whether a deletion under way takes id.
bool leaving(qint64 id)
{
    return TreeHold().leavesOut(id);
}

// One deletion request under way, as the command server runs it.
class Deletion
{
public:
    Deletion(const QString& ids, QIODevice* socket)
    {
        QDomDocument request;
        request.setContent(QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(kSession, ids));
        DeleteDocCmdFactory factory;
        m_command.reset(factory.create(request.documentElement()));
        QObject::connect(m_command.get(), &Command::signalSendCmd,
                         [this](QIODevice*, const QString& text) { m_replies << ReplyShape::of(text); });
        QObject::connect(m_command.get(), &Command::signalSendCp1251, [this](QIODevice*, const QByteArray& bytes) {
            m_replies << ReplyShape::of(Cp1251::codec()->toUnicode(bytes));
        });
        QObject::connect(m_command.get(), &Command::finished, [this] { m_finished = true; });
        CommandFrame::Session session;
        session.source = factory.sessionSource();
        session.requestSessionId = kSession;
        CommandFrame::run(*m_command, session, socket, QHostAddress());
    }

    bool finished() const { return m_finished; }
    // The one answer, once finished.
    QString answer() const { return m_replies.size() == 1 ? m_replies.first() : m_replies.join(QLatin1String(" | ")); }

private:
    std::unique_ptr<Command> m_command;
    QStringList m_replies;
    bool m_finished = false;
};

} // namespace

class tst_DeletionWait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void copyUnderWayIsWaitedFor_data();
    void copyUnderWayIsWaitedFor();
    void writeUnderWayRefuses_data();
    void writeUnderWayRefuses();
    void secondDeletionWaitsForTheFirst();
    void waitIsBounded();

private:
    bool stored(qint64 id) const
    {
        return m_storage.db().value(QStringLiteral("SELECT count(*) FROM documents WHERE id = %1").arg(id)).toInt()
               == 1;
    }

    CachedStorage m_storage;
    QBuffer m_socket;
};

void tst_DeletionWait::initTestCase()
{
    QVERIFY(m_storage.start());
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
}

void tst_DeletionWait::init()
{
    QVERIFY(m_storage.reset(kTree));
    SessionRegistry* registry = SessionRegistry::instance();
    registry->setServerState(SessionRegistry::StateRunning);
    SessionUserInfo session;
    session.id = 110;
    session.clientType = 2;
    session.rightsMask = QStringLiteral("1") + QString(RightsMask::Length - 1, QLatin1Char('0'));
    QCOMPARE(registry->addUser(kSession, session), 0);
}

void tst_DeletionWait::cleanup()
{
    SessionRegistry::instance()->removeUser(kSession);
    writeServerSetting(QStringLiteral("file_idle_timeout_ms"), 600000);
}

void tst_DeletionWait::cleanupTestCase()
{
    m_storage.stop();
}

void tst_DeletionWait::copyUnderWayIsWaitedFor_data()
{
    QTest::addColumn<qint64>("read");
    QTest::addColumn<int>("use");
    QTest::addColumn<qint64>("deleted");
    QTest::addColumn<QString>("answer");
    // Not deleted: a copy that begins there meanwhile still goes, leaving
    // the deleted ones out, and is not waited for.
    QTest::addColumn<qint64>("above");

    QTest::newRow("copy of the deleted folder")
        << kFolder << int(TreeHold::ReadSubtree) << kFolder << "command::delete_doc ids=3;2;5" << kTop;
    QTest::newRow("copy of the folder the document lies in")
        << kFolder << int(TreeHold::ReadSubtree) << kDoc << "command::delete_doc ids=3;5" << kFolder;
    QTest::newRow("copy of the folder the link lies in")
        << kTop << int(TreeHold::ReadSubtree) << kDoc << "command::delete_doc ids=3;5" << kTop;
    QTest::newRow("copy of a version of the document")
        << kDoc << int(TreeHold::ReadDocument) << kDoc << "command::delete_doc ids=3;5" << kFolder;
}

void tst_DeletionWait::copyUnderWayIsWaitedFor()
{
    QFETCH(qint64, read);
    QFETCH(int, use);
    QFETCH(qint64, deleted);
    QFETCH(QString, answer);
    QFETCH(qint64, above);

    auto copy = std::make_unique<TreeHold>();
    QVERIFY(copy->hold(read, TreeHold::Use(use)));
    Deletion deletion(QString::number(deleted), &m_socket);
    QTRY_VERIFY(leaving(deleted));
    QVERIFY(!deletion.finished());

    // Nothing new starts in what goes; a copy of what stays does, without
    // what goes, and is not waited for.
    for (TreeHold::Use refused : {TreeHold::Write, TreeHold::ReadDocument, TreeHold::ReadSubtree}) {
        TreeHold late;
        QVERIFY(!late.hold(deleted, refused));
        QVERIFY(!late.hold(kLink, refused));
    }
    TreeHold lateCopy;
    QVERIFY(lateCopy.hold(above, TreeHold::ReadSubtree));
    QVERIFY(lateCopy.leavesOut(deleted));
    QVERIFY(lateCopy.leavesOut(kLink));
    QVERIFY(!lateCopy.leavesOut(above));
    // The copy begun first is made whole.
    QVERIFY(!copy->leavesOut(deleted));
    QVERIFY(stored(deleted));

    copy.reset();
    QTRY_VERIFY(deletion.finished());
    QCOMPARE(deletion.answer(), answer);
    QVERIFY(!leaving(deleted));
    drainSqlQueue();
    QVERIFY(!stored(deleted));
    QVERIFY(!stored(kLink));
    QVERIFY(stored(above));
}

void tst_DeletionWait::writeUnderWayRefuses_data()
{
    QTest::addColumn<qint64>("written");
    QTest::addColumn<QString>("answer");

    QTest::newRow("into the deleted folder") << kFolder << "information::error code=4 removeTab=1";
    QTest::newRow("into a document of it") << kDoc << "information::error code=4 removeTab=1";
    QTest::newRow("into the folder above") << kTop << "command::delete_doc ids=3;2;5";
}

void tst_DeletionWait::writeUnderWayRefuses()
{
    QFETCH(qint64, written);
    QFETCH(QString, answer);
    const bool refused = answer.startsWith(QLatin1String("information::error"));

    TreeHold write;
    QVERIFY(write.hold(written));
    Deletion deletion(QString::number(kFolder), &m_socket);
    QTRY_VERIFY(deletion.finished());
    QCOMPARE(deletion.answer(), answer);
    QVERIFY(!leaving(kFolder));
    drainSqlQueue();
    QCOMPARE(stored(kFolder), refused);
    QCOMPARE(stored(kDoc), refused);
}

// The second finds what the first took gone, as a deletion of a document
// that is not there is answered.
void tst_DeletionWait::secondDeletionWaitsForTheFirst()
{
    auto copy = std::make_unique<TreeHold>();
    QVERIFY(copy->hold(kFolder, TreeHold::ReadSubtree));
    Deletion first(QString::number(kFolder), &m_socket);
    QTRY_VERIFY(leaving(kFolder));
    Deletion second(QString::number(kDoc), &m_socket);
    QTest::qWait(200);
    QVERIFY(!first.finished());
    QVERIFY(!second.finished());

    copy.reset();
    QTRY_VERIFY(first.finished() && second.finished());
    QCOMPARE(first.answer(), QStringLiteral("command::delete_doc ids=3;2;5"));
    QCOMPARE(second.answer(), QStringLiteral("command::delete_doc ids=3"));
    drainSqlQueue();
    QVERIFY(!stored(kFolder));
}

// A copy that does not end keeps nothing marked for good: the deletion is
// answered as not stored, and what it marked may be used again.
void tst_DeletionWait::waitIsBounded()
{
    writeServerSetting(QStringLiteral("file_idle_timeout_ms"), 300);
    TreeHold copy;
    QVERIFY(copy.hold(kFolder, TreeHold::ReadSubtree));
    Deletion deletion(QString::number(kFolder), &m_socket);
    QTRY_VERIFY(leaving(kFolder));
    QTRY_VERIFY(deletion.finished());
    QCOMPARE(deletion.answer(), QStringLiteral("information::error code=4 removeTab=1"));
    QVERIFY(!leaving(kFolder));
    TreeHold write;
    QVERIFY(write.hold(kDoc));
    drainSqlQueue();
    QVERIFY(stored(kFolder));
}

QTEST_GUILESS_MAIN(tst_DeletionWait)
#include "tst_deletionwait.moc"
