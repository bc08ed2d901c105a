// The document message answers: where the message and the DVK state travel
// in each, the files of each message, and users the cache no longer holds.
#include "CmdCreator/docmessagereplies.h"

#include "records/docmessageinfo.h"
#include "records/dvkcheckinginfo.h"
#include "replytesthelpers.h"

#include <QtTest>

namespace {

// Just the id and the name vary. The angle brackets in descr are there to make the reply escape
// them, and fileXml() has to be changed together with this function.
AttachmentInfo file(qint64 id)
{
    AttachmentInfo result;
    result.id = id;
    result.date = QStringLiteral("20240105101010");
    result.name = QStringLiteral("Файл %1").arg(id);
    result.extension = QStringLiteral("pdf");
    result.descr = QStringLiteral("<описание>");
    return result;
}

// One arg() call fills both places marked %1, so file 3 gets id="3" and the name "Файл 3". The "<"
// of the description is escaped and the ">" is not.
QString fileXml(qint64 id)
{
    return QStringLiteral("<file_info id=\"%1\" date=\"20240105101010\" name=\"Файл %1\" extension=\"pdf\""
                          " descr=\"&lt;описание>\"/>")
        .arg(id);
}

// The recipient is fixed at user 6, whom initTestCase() registers, so it is the sender alone that
// can be unknown. The ampersand in the text has to come out as &amp;.
DocMessageInfo message(qint64 id, qint64 from, const QList<AttachmentInfo>& files)
{
    DocMessageInfo result;
    result.id = id;
    result.id_from = from;
    result.id_to = 6;
    result.date = QStringLiteral("20240105101010");
    result.message = QStringLiteral("Проверьте & подпишите");
    result.files = files;
    return result;
}

// The message attributes of message(id, from); a sender the cache does not
// hold is the empty record.
QString messageAttributes(qint64 id, bool senderKnown)
{
    // An unknown sender loses its id as well: a message from 404 is expected with from_id="0" and
    // from_type="-1", not with from_id="404".
    const QString from = senderKnown
        ? QStringLiteral(" from_id=\"5\" from_parent_id=\"2\" from_type=\"0\" from_login=\"petrov\""
                         " from_fio=\"Петров\" from_profession=\"\" from_group=\"\"")
        : QStringLiteral(" from_id=\"0\" from_parent_id=\"0\" from_type=\"-1\" from_login=\"\" from_fio=\"\""
                         " from_profession=\"\" from_group=\"\"");
    return QStringLiteral(" id=\"%1\"").arg(id) + from
        + " to_id=\"6\" to_parent_id=\"2\" to_type=\"0\" to_login=\"sidorov\" to_fio=\"Сидоров\""
          " to_profession=\"\" to_group=\"\" date=\"20240105101010\" message=\"Проверьте &amp; подпишите\"";
}

// The same two users as in messageAttributes(), but with type and parent id after the group, and
// with status_on in place of the date and message. The text is UTF-8, hence the fromUtf8() in
// replies_data().
const char* const DvkAttributes =
    " from_id=\"5\" from_login=\"petrov\" from_fio=\"Петров\" from_profession=\"\" from_group=\"\" from_type=\"0\""
    " from_parent_id=\"2\" to_id=\"6\" to_login=\"sidorov\" to_fio=\"Сидоров\" to_profession=\"\" to_group=\"\""
    " to_type=\"0\" to_parent_id=\"2\" status_on=\"1\"";

} // namespace

class tst_DocMessageReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void replies_data();
    void replies();

private:
    FakeRecordSources m_sources;
};

// QtTest runs this before any data function, which matters because replies_data() already builds
// the reply texts and needs both users by then. User 404 is left out on purpose for the row with
// the missing sender.
void tst_DocMessageReplies::initTestCase()
{
    m_sources.addUser(5, 2, 0, QStringLiteral("petrov"), QStringLiteral("Петров"));
    m_sources.addUser(6, 2, 0, QStringLiteral("sidorov"), QStringLiteral("Сидоров"));
}

void tst_DocMessageReplies::replies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    DvkCheckingInfo dvk;
    dvk.id_from = 5;
    dvk.id_to = 6;
    dvk.checking_on = true;
    const QString dvkAttributes = QString::fromUtf8(DvkAttributes);

    // The message goes on the root and the DVK state into a check_info child. The message has file
    // 1 attached, yet no file_info is expected.
    QTest::newRow("created: message on the root, files not written")
        << CmdCreator::createDocMessage(10, message(70, 5, {file(1)}), dvk, m_sources)
        << "<command::create_doc_message doc_id=\"10\"" + messageAttributes(70, true) + "><check_info"
               + dvkAttributes + "/></command::create_doc_message>";
    // The places are swapped compared with the created message: the DVK state is on the root, and
    // the message is a message_info child that does hold its files.
    QTest::newRow("resent: DVK state on the root")
        << CmdCreator::createResendDocMessage(10, message(71, 5, {file(1), file(2)}), dvk, m_sources)
        << "<command::create_resend_doc_message doc_id=\"10\"" + dvkAttributes + "><message_info"
               + messageAttributes(71, true) + ">" + fileXml(1) + fileXml(2)
               + "</message_info></command::create_resend_doc_message>";
    QTest::newRow("deleted") << CmdCreator::deleteDocMessage(42) << "<command::delete_doc_message id=\"42\"/>";
    // Message 73 comes before 72 both in the list and in the reply, so nothing may sort by id.
    // Message 72 has no files and ends up as an empty element.
    QTest::newRow("messages in list order, the sender gone")
        << CmdCreator::dvkCheckingInfo({message(73, 5, {file(3), file(4)}), message(72, 404, {})}, 10, dvk, m_sources)
        << "<command::dvk_checking_info doc_id=\"10\"" + dvkAttributes + "><message_info"
               + messageAttributes(73, true) + ">" + fileXml(3) + fileXml(4) + "</message_info><message_info"
               + messageAttributes(72, false) + "/></command::dvk_checking_info>";
    // Id 0 matches no registered user, so both sides are written as the empty record with type -1.
    // status_on still follows the flag and is 1.
    QTest::newRow("no messages, no DVK users")
        << CmdCreator::dvkCheckingInfo({}, 10, DvkCheckingInfo{0, 0, true}, m_sources)
        << "<command::dvk_checking_info doc_id=\"10\" from_id=\"0\" from_login=\"\" from_fio=\"\" from_profession=\"\""
           " from_group=\"\" from_type=\"-1\" from_parent_id=\"0\" to_id=\"0\" to_login=\"\" to_fio=\"\""
           " to_profession=\"\" to_group=\"\" to_type=\"-1\" to_parent_id=\"0\" status_on=\"1\"/>";
    // Here the file_info elements sit directly under the root, and the message is present just as
    // its id.
    QTest::newRow("files") << CmdCreator::messageFiles(73, {file(3), file(4)})
                           << "<command::message_files message_id=\"73\">" + fileXml(3) + fileXml(4)
                                  + "</command::message_files>";
}

// The replies were already built while the rows were being added, so a crash in a creator function
// shows up in replies_data() and not here.
void tst_DocMessageReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
}

QTEST_GUILESS_MAIN(tst_DocMessageReplies)
#include "tst_docmessagereplies.moc"
