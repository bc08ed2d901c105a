// Two requests sent back to back on one connection of the real server, the
// second before the first is answered: the answers come in request order,
// the second sees what the first wrote, and a login on another connection
// is answered at once meanwhile.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "waitmargin.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Пароль-1");
const qint64 kAdmin = 110; // right 0: reads and writes everything
// Enough entries that their listing ends well after a listing of two.
const int kLargeFolderEntries = 3000;
const qint64 kLargeFolder = 1;
const qint64 kFirstLarge = 10000;
const qint64 kSmallFolder = 2;
const qint64 kMadeInFolder = 3;
const qint64 kThinnedFolder = 4;
const qint64 kDeleted = 41;
const qint64 kSheetDoc = 5;
// A login queued behind a pair waits until the first of it is answered,
// tenths of a second; beside it, a login on a busy machine takes longer than
// alone by up to tenths of a second too. It may take longer than alone by
// this, and by less than three quarters of the pair's own time.
const qint64 kMarginMs = 1000;

bool writeFixture(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    using namespace StorageDocRows;
    QString admin(64, '0');
    admin[0] = '1';
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kAdmin, 100, User, "Admin", user)
           && addUserRole(db, kAdmin, 1) && addEntry(db, 112, 100, User, "Other", user)
           && addDocument(db, kLargeFolder, -1, Folder, "large")
           && addNumberedRows(db, kFirstLarge, kLargeFolderEntries, kLargeFolder, Document, false, "entry ")
           && addDocument(db, kSmallFolder, -1, Folder, "small") && addDocument(db, 21, kSmallFolder, Document, "a")
           && addDocument(db, 22, kSmallFolder, Document, "b") && addDocument(db, kMadeInFolder, -1, Folder, "made")
           && addDocument(db, kThinnedFolder, -1, Folder, "thinned")
           && addDocument(db, kDeleted, kThinnedFolder, Document, "goes")
           && addDocument(db, 42, kThinnedFolder, Document, "stays")
           && addDocument(db, kSheetDoc, -1, Document, "sheet")
           && db.execAll({"INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, "
                          "version) VALUES (10, 5, 26, -2, 'Этап 1', 1, 0, 110, 1)",
                          "INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, "
                          "version) VALUES (11, 5, 25, -2, 'a', 1, 1, 110, 1)"});
}

QString listing(qint64 folder)
{
    return QStringLiteral("<command::get_folder_data session_id=\"@\" id=\"%1\" path=\"\"/>").arg(folder);
}

QString rootLine(const QString& reply)
{
    return ReplyShape::lines(reply).value(0);
}

} // namespace

class tst_RequestOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pairIsAnsweredInOrder_data();
    void pairIsAnsweredInOrder();

private:
    qint64 timedLogin() const { return SessionUsers::timedLoginAs(m_ports.cmd, QStringLiteral("Other"), kPassword); }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    CommandClient m_admin;
    QString m_session;
};

void tst_RequestOrder::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeFixture(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_session = SessionUsers::logInOn(m_admin, m_ports.cmd,
                                      SessionUsers::loginRequestFor(QStringLiteral("Admin"), kPassword),
                                      ServerProcess::kWaitMs);
    QVERIFY(!m_session.isEmpty());
}

void tst_RequestOrder::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_RequestOrder::pairIsAnsweredInOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // How the answers' root elements begin (ReplyShape's form).
    QTest::addColumn<QString>("firstRoot");
    QTest::addColumn<QString>("secondRoot");
    // What the second answer holds, and lacks, when it saw the first's write.
    QTest::addColumn<QString>("secondHas");
    QTest::addColumn<QString>("secondLacks");

    QTest::newRow("large listing, small listing")
        << listing(kLargeFolder) << listing(kSmallFolder) << "command::folder_data id=1 "
        << "command::folder_data id=2 " << "name=\"b\"" << QString();
    QTest::newRow("listing, keep-alive") << listing(kLargeFolder) << "<command::is_alive session_id=\"@\"/>"
                                         << "command::folder_data id=1 " << "command::is_alive" << QString()
                                         << QString();
    QTest::newRow("sheet write, sheet read")
        << "<command::create_agreement session_id=\"@\" parentId=\"5\" userId=\"110\" type=\"25\" name=\"Новый\" "
           "numStage=\"1\" numInStage=\"1\"/>"
        << "<command::get_doc_info session_id=\"@\" id=\"5\" type=\"11\"/>" << "command::create_agreement "
        << "command::" << "name=\"Новый\"" << QString();
    QTest::newRow("new folder, listing")
        << "<command::create_folder session_id=\"@\" parent_id=\"3\" name=\"новая\"/>" << listing(kMadeInFolder)
        << "command::create_folder " << "command::folder_data id=3 " << "name=\"новая\"" << QString();
    QTest::newRow("deletion, listing") << "<command::delete_doc session_id=\"@\" id=\"41\"/>"
                                       << listing(kThinnedFolder) << "command::delete_doc ids=41"
                                       << "command::folder_data id=4 " << "name=\"stays\"" << "name=\"goes\"";
}

void tst_RequestOrder::pairIsAnsweredInOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, firstRoot);
    QFETCH(QString, secondRoot);
    QFETCH(QString, secondHas);
    QFETCH(QString, secondLacks);

    const qint64 alone = WaitMargin::alone([this] { return timedLogin(); });
    // One write: the second request is there before the first is answered.
    QElapsedTimer sent;
    sent.start();
    QVERIFY(m_admin.sendRaw(CommandClient::requestFrame(first.replace(QLatin1Char('@'), m_session))
                            + CommandClient::requestFrame(second.replace(QLatin1Char('@'), m_session))));
    const qint64 loginMs = timedLogin();

    const QString firstReply = m_admin.nextReply();
    const QString secondReply = m_admin.nextReply();
    QVERIFY_WAIT(alone, loginMs, kMarginMs, sent.elapsed());
    QVERIFY2(rootLine(firstReply).startsWith(firstRoot), qPrintable(firstReply.left(200)));
    QVERIFY2(rootLine(secondReply).startsWith(secondRoot), qPrintable(secondReply.left(200)));
    QVERIFY2(secondHas.isEmpty() || secondReply.contains(secondHas), qPrintable(secondReply.left(400)));
    QVERIFY2(secondLacks.isEmpty() || !secondReply.contains(secondLacks), qPrintable(secondReply.left(400)));
}

QTEST_GUILESS_MAIN(tst_RequestOrder)
#include "tst_requestorder.moc"
