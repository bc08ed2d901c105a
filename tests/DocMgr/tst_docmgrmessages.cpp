// Document messages read back: who sees which, their order and files.
#include "DocMgr/docmgr.h"
#include "records/sessionuserinfo.h"

#include "cachedstorage.h"
#include "recordids.h"
#include "rightsmasks.h"

#include <QtTest>

namespace {

// Document 2 keeps its own permissions: user 30 may read it, nobody else.
// Messages 50 (30 to 40), 51 (40 to 41) and 52 (41 to 30, same second as
// 51) with the files 61 and 60 of 52.
const QStringList kFixture = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
    "VALUES (2, -1, 1, 'Doc', 0, 0, 0)",
    "INSERT INTO doc_permissions VALUES (2, 30, 1)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, date, extension, desc) "
    "VALUES (61, -1, 19, 'second', 0, 1, 0, '20240102000000', 'doc', 'about 61')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, date, extension, desc) "
    "VALUES (60, -1, 19, 'first', 0, 1, 0, '20240102000000', 'pdf', 'about 60')",
    "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
    "VALUES (50, 2, '20240101000000', 30, 40, 'one')",
    "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
    "VALUES (51, 2, '20240102000000', 40, 41, 'two')",
    "INSERT INTO doc_messages (id, doc_id, date, id_from, id_to, message) "
    "VALUES (52, 2, '20240102000000', 41, 30, 'three')",
    "INSERT INTO doc_message_files VALUES (52, 61)",
    "INSERT INTO doc_message_files VALUES (52, 60)",
};

} // namespace

// Reads the messages of one document back and checks who may see them, in which order they come
// and which files they carry. visibleMessages() varies the session's user and rights,
// filesOfTheMessages() looks into the returned records, and findMessage() looks up single messages
// by id. The fixture is loaded once in initTestCase() and not before each test, so a test has to
// leave the database as it found it.
class TestDocMgrMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void visibleMessages_data();
    void visibleMessages();
    void filesOfTheMessages();
    void findMessage();

private:
    CachedStorage m_storage;
};

void TestDocMgrMessages::initTestCase()
{
    QVERIFY(m_storage.start());
    QVERIFY(m_storage.reset(kFixture));
}

void TestDocMgrMessages::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrMessages::visibleMessages_data()
{
    QTest::addColumn<qint64>("userId");
    // The numbers go to RightsMaskTest::session(); an empty list makes a session without any of
    // these rights.
    QTest::addColumn<QList<int>>("rights");
    QTest::addColumn<QList<qint64>>("messages");
    // User 30 sent message 50 and received 52, so these two come back, the later one first.
    // Message 51 went from 40 to 41 and stays hidden, although 30 may read the document.
    QTest::newRow("sender or receiver") << qint64(30) << QList<int>() << QList<qint64>{52, 50};
    // Messages 51 and 52 carry the same second, so the date cannot decide between them; the one
    // with the higher id comes first.
    QTest::newRow("administrator") << qint64(99) << QList<int>{0} << QList<qint64>{52, 51, 50};
    // User 99 neither sent nor received a message and has no permission row on document 2, so
    // right 15 alone opens all three here, as right 0 does above.
    QTest::newRow("leads the checking") << qint64(99) << QList<int>{15} << QList<qint64>{52, 51, 50};
    // Rights 12 and 13 do not open the messages; the result is an empty list, not a part of them.
    QTest::newRow("neither") << qint64(99) << QList<int>{12, 13} << QList<qint64>();
}

void TestDocMgrMessages::visibleMessages()
{
    QFETCH(qint64, userId);
    QFETCH(QList<int>, rights);
    QFETCH(QList<qint64>, messages);
    // The lists are compared element by element, so the right messages in a wrong order fail too.
    QCOMPARE(idsOf(DocMgr::getDocMessages(2, RightsMaskTest::session(userId, rights))), messages);
}

void TestDocMgrMessages::filesOfTheMessages()
{
    // With right 0 all three messages come back, which fixes their places: 52 first, 51 second, 50
    // last.
    const QList<DocMessageInfo> messages = DocMgr::getDocMessages(2, RightsMaskTest::session(99, {0}));
    QCOMPARE(messages.size(), 3);
    const DocMessageInfo& newest = messages.first();
    // The expected values are spelled out as qint64 and QString because both tuples have to be of
    // the same type for the comparison to compile.
    QCOMPARE(std::make_tuple(newest.id_from, newest.id_to, newest.date, newest.message),
             std::make_tuple(qint64(41), qint64(30), QString("20240102000000"), QString("three")));
    // The fixture links file 61 before file 60, so the expected order is not the one in which the
    // links were stored.
    QCOMPARE(idsOf(newest.files), (QList<qint64>{60, 61}));
    QCOMPARE(std::make_tuple(newest.files.first().name, newest.files.first().extension, newest.files.first().date),
             std::make_tuple(QString("first"), QString("pdf"), QString("20240102000000")));
    // Message 51 has the same second as 52, yet gets none of its files: they belong to the message
    // id.
    QVERIFY(messages.at(1).files.isEmpty());

    const QList<AttachmentInfo> files = DocMgr::getMessageAttachments(52);
    QCOMPARE(files.size(), 2);
    QStringList descriptions;
    for (const AttachmentInfo& file : files)
        descriptions << file.descr;
    // Sorted first, because the order of these attachments is not part of the check, unlike that
    // of the files in the message record above.
    descriptions.sort();
    QCOMPARE(descriptions, (QStringList{"about 60", "about 61"}));
    QVERIFY(DocMgr::getMessageAttachments(50).isEmpty());
}

void TestDocMgrMessages::findMessage()
{
    DocMgr::DocMessageHead head;
    QVERIFY(DocMgr::findDocMessage(51, &head));
    QCOMPARE(std::make_tuple(head.id, head.doc_id, head.id_from, head.id_to),
             std::make_tuple(qint64(51), qint64(2), qint64(40), qint64(41)));
    // Starts as true so that the check after the call proves that findDocMessage() clears it when
    // the message is merely missing.
    bool readFailed = true;
    QVERIFY(!DocMgr::findDocMessage(999, &head, &readFailed));
    QVERIFY(!readFailed);

    // A store that cannot be read is told apart from a missing message.
    QVERIFY(m_storage.db().exec("ALTER TABLE doc_messages RENAME TO doc_messages_away"));
    // The same id was found above. With its table renamed the lookup returns false again, and only
    // readFailed tells the two cases apart.
    QVERIFY(!DocMgr::findDocMessage(51, &head, &readFailed));
    QVERIFY(readFailed);
    // The fixture is not loaded again between tests, so the table needs its name back for whatever
    // runs next.
    QVERIFY(m_storage.db().exec("ALTER TABLE doc_messages_away RENAME TO doc_messages"));
}

QTEST_GUILESS_MAIN(TestDocMgrMessages)
#include "tst_docmgrmessages.moc"
