// The checking workflow's answers and the two document reports of the
// checking report: users from the users cache, status and group names from
// the statuses cache, rows and durations in key order, floating durations.
#include "CmdCreator/checkingreplies.h"

#include "Cache/historyentry.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "documentStatus/statusinfo.h"
#include "records/checkingreportrecords.h"
#include "records/conclusioninfo.h"
#include "records/docinfo.h"
#include "records/trackinfo.h"
#include "replytesthelpers.h"
#include "storagedbfile.h"

#include <QtTest>

namespace {

// Compares the answers on document checks, tracking, conclusions and checking reports with literal
// XML. initTestCase prepares a database file, starts the statuses and schemas caches on it and
// puts two users in the users cache. The builders are called while replies_data fills its table,
// so these shared caches must be ready by then, which Qt Test ensures by running initTestCase
// first. The conclusion builders are handed m_sources for their users instead. Id 404 is added to
// neither place and stands for an unknown user.
const qint64 Checker = 5;
const qint64 Responsible = 6;
// Statuses of a schema that follows the general one, and of one that does
// not.
const qint64 GeneralFollowerStatus = 30;
const qint64 OwnSchemaStatus = 31;

// The folder id is derived from the document id, so the two cannot be mixed up unnoticed: id 10
// gives id_folder 110.
TrackInfo track(qint64 id, qint16 version, const QString& result)
{
    TrackInfo record;
    record.id = id;
    record.id_folder = id + 100;
    record.id_status = 3;
    // Set although neither tracking answer has an attribute for it; a builder that starts writing
    // it would fail the comparison.
    record.time_checking = 60;
    record.version = version;
    record.result = result;
    return record;
}

// Name and path are made from the id, and the responsible user is the unknown 404, so the report
// rows expect empty responsible attributes beside a filled checker.
CheckingReportItem reportRow(qint64 id, const QMap<qint64, QString>& durations)
{
    CheckingReportItem row;
    row.id = id;
    row.name = QStringLiteral("Док %1").arg(id);
    row.path = QStringLiteral("A/Док %1").arg(id);
    row.rows = 12;
    row.status = 3;
    row.status_date = QStringLiteral("20240105");
    row.checker_id = Checker;
    row.responsible_id = 404;
    // QMap iterates in ascending key order, so durations given for statuses 6 and 2 are written as
    // 2 and then 6.
    row.statusDurations = durations;
    return row;
}

// Group 20 is the status inserted by initTestCase, which gives the row its group name. Status 3 is
// not inserted by this test, yet its name is expected in the answer.
CheckingDurationItem durationRow(qint64 id, double fact, double plan)
{
    CheckingDurationItem row;
    row.id = id;
    row.name = QStringLiteral("Док %1").arg(id);
    row.path = QStringLiteral("A");
    row.rows = 3;
    row.status_group_id = 20;
    row.fact_duration = fact;
    row.plan_duration = plan;
    row.checker_id = Checker;
    row.status = 3;
    return row;
}

} // namespace

class tst_CheckingReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void replies_data();
    void replies();

private:
    // The database behind the statuses and schemas caches; it is kept for the whole run and
    // removed in cleanupTestCase.
    StorageDbFile m_file;
    // The users handed to createConclusion and editConclusion, separate from the users cache.
    FakeRecordSources m_sources;
};

// If a check fails here, Qt Test skips the test functions, so no row is compared against
// half-filled caches.
void tst_CheckingReplies::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    // This row comes before the caches' init calls so that they find it; its name is expected as
    // status_group_name for group 20.
    QVERIFY(m_file.db().exec(QStringLiteral("INSERT INTO statuses (id, name, abilities, group_id, type, id_schema) "
                                            "VALUES (20, 'Проверка', 0, -1, 2, 0)")));
    // Two schemas that differ in use_general, with one status each: status 30 belongs to schema 5,
    // which has the flag set, and status 31 to schema 6, which does not. The checking info rows
    // depend on this pair.
    QVERIFY(m_file.db().execAll({"INSERT INTO schema (id, id_company, name, use_general) VALUES (5, 1, 'follows', 1)",
                                 "INSERT INTO schema (id, id_company, name, use_general) VALUES (6, 1, 'own', 0)",
                                 "INSERT INTO statuses (id, name, type, id_schema) VALUES (30, 'В работе', 1, 5)",
                                 "INSERT INTO statuses (id, name, type, id_schema) VALUES (31, 'Своя', 1, 6)"}));
    QVERIFY(StatusesCache::instance()->init(m_file.db().db()));
    QVERIFY(SchemasCache::instance()->init(m_file.db().db()));

    // The cache is a singleton, so the users added here are the ones editCheck and the reports
    // find without being passed a source. The angle brackets in the checker's division test
    // escaping.
    UsersCache* users = UsersCache::instance();
    users->addUser(makeUser(Checker, 2, 0, QStringLiteral("petrov"), QStringLiteral("Петров П.П."),
                            QStringLiteral("сметчик"), QStringLiteral("Отдел <1>")));
    users->addUser(makeUser(Responsible, 2, 0, QStringLiteral("sidorov"), QStringLiteral("Сидоров"),
                            QStringLiteral("прораб"), QStringLiteral("Участок")));
    // The same checker, but without profession and division. The conclusion rows expect both
    // attributes empty, which shows that the owner was read from m_sources and not from the users
    // cache.
    m_sources.addUser(Checker, 2, 0, QStringLiteral("petrov"), QStringLiteral("Петров П.П."));
}

void tst_CheckingReplies::cleanupTestCase()
{
    m_file.remove();
}

// One document is changed between rows and reused. This works because each builder returns its
// text at once, so a later change cannot reach an earlier row; moving a row means checking which
// values the document holds at that point.
void tst_CheckingReplies::replies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    DocInfo document;
    document.id = 10;
    document.status = 3;
    document.status_date = QStringLiteral("20240105");
    document.status_date_finish = QStringLiteral("20240110");
    document.status_comment = QStringLiteral("см. замечания & правки");
    document.checker_id = Checker;
    document.responsible_id = Responsible;
    // The second argument is written as permission, and status_date appears as status_date_change.
    // Parent id 2 and type 0 of both users come from the cached entries.
    QTest::newRow("check")
        << CmdCreator::editCheck(document, 7)
        << "<command::edit_check id=\"10\" status=\"3\" status_date_change=\"20240105\" status_date_finish=\"20240110\""
           " status_comment=\"см. замечания &amp; правки\" checker_id=\"5\" checker_login=\"petrov\""
           " checker_fio=\"Петров П.П.\" checker_profession=\"сметчик\" checker_group=\"Отдел &lt;1>\""
           " checker_parent_id=\"2\" checker_type=\"0\" responsible_id=\"6\" responsible_login=\"sidorov\""
           " responsible_fio=\"Сидоров\" responsible_profession=\"прораб\" responsible_group=\"Участок\""
           " responsible_parent_id=\"2\" responsible_type=\"0\" permission=\"7\"/>";
    // No checker and an unknown responsible user give the same empty person: id 0, parent 0, type
    // -1 and blank names. The number 404 itself is not written.
    document.checker_id = 0;
    document.responsible_id = 404;
    QTest::newRow("check without checker")
        << CmdCreator::editCheck(document, -1)
        << "<command::edit_check id=\"10\" status=\"3\" status_date_change=\"20240105\" status_date_finish=\"20240110\""
           " status_comment=\"см. замечания &amp; правки\" checker_id=\"0\" checker_login=\"\" checker_fio=\"\""
           " checker_profession=\"\" checker_group=\"\" checker_parent_id=\"0\" checker_type=\"-1\""
           " responsible_id=\"0\" responsible_login=\"\" responsible_fio=\"\" responsible_profession=\"\""
           " responsible_group=\"\" responsible_parent_id=\"0\" responsible_type=\"-1\" permission=\"-1\"/>";

    HistoryItem checkEntry;
    checkEntry.type = 11;
    checkEntry.date = QStringLiteral("20240105102030");
    // The parameters are joined with ##, and a ## inside one gets a backslash in front: 3, a##b
    // and 5 become 3##a\##b##5, so the inner mark can be told from a separator.
    checkEntry.params = QStringList{QStringLiteral("3"), QStringLiteral("a##b"), QStringLiteral("5")};
    checkEntry.author = UsersCache::instance()->getUser(Checker);
    StatusRelationInfo relation;
    relation.id_in = 3;
    relation.id_out = 4;
    // The Undo flag is expected as the number 2 in the answer.
    relation.flags = StatusRelationInfo::Undo;
    relation.id_schema = 5;
    document.checker_id = Checker;
    document.responsible_id = Responsible;
    document.status = GeneralFollowerStatus;
    // Status 30 leads to schema 5, which is written as schema_id. History entries come before
    // relations among the children.
    QTest::newRow("checking info")
        << CmdCreator::checkingInfo({checkEntry}, document, {relation})
        << "<command::checking_info checker_id=\"5\" checker_login=\"petrov\" checker_fio=\"Петров П.П.\""
           " checker_profession=\"сметчик\" checker_group=\"Отдел &lt;1>\" checker_type=\"0\" checker_parent_id=\"2\""
           " responsible_id=\"6\" responsible_login=\"sidorov\" responsible_fio=\"Сидоров\""
           " responsible_profession=\"прораб\" responsible_group=\"Участок\" responsible_type=\"0\""
           " responsible_parent_id=\"2\" id=\"10\" status=\"30\" status_date_change=\"20240105\""
           " status_date_finish=\"20240110\" status_comment=\"см. замечания &amp; правки\" schema_id=\"5\">"
           "<history_info login=\"petrov\" fio=\"Петров П.П.\" profession=\"сметчик\" group=\"Отдел &lt;1>\""
           " date=\"20240105102030\" type=\"11\" params=\"3##a\\##b##5\"/>"
           "<relation_info id_in=\"3\" id_out=\"4\" flags=\"2\" id_schema=\"5\"/></command::checking_info>";
    // Status 31 belongs to schema 6, which does not follow the general one, and the expected
    // schema_id is 0, not 6. The responsible user stays 6 from the row above.
    document.checker_id = 0;
    document.status = OwnSchemaStatus;
    QTest::newRow("checking info, no checker, own schema")
        << CmdCreator::checkingInfo({}, document, {})
        << "<command::checking_info checker_id=\"0\" checker_login=\"\" checker_fio=\"\" checker_profession=\"\""
           " checker_group=\"\" checker_type=\"-1\" checker_parent_id=\"0\" responsible_id=\"6\""
           " responsible_login=\"sidorov\" responsible_fio=\"Сидоров\" responsible_profession=\"прораб\""
           " responsible_group=\"Участок\" responsible_type=\"0\" responsible_parent_id=\"2\" id=\"10\""
           " status=\"31\" status_date_change=\"20240105\" status_date_finish=\"20240110\""
           " status_comment=\"см. замечания &amp; правки\" schema_id=\"0\"/>";

    // Each entry is followed by a line break, the last one too. It is expected as a character
    // reference because, by the XML rules, a raw line break inside an attribute is read as a
    // space.
    QTest::newRow("included, two lines")
        << CmdCreator::includedDocsInfo({QStringLiteral("Смета (вер. 3)"), QStringLiteral("Папка")})
        << "<command::included_docs_info info=\"Смета (вер. 3)&#10;Папка&#10;\"/>";
    QTest::newRow("included, none") << CmdCreator::includedDocsInfo({})
                                    << "<command::included_docs_info info=\"\"/>";

    // The result is the second argument; the record's own result is left empty here, so the two
    // cannot be confused.
    QTest::newRow("tracked download")
        << CmdCreator::trackingDocInfoItem(track(10, 2, QString()), QStringLiteral("tracking_allowed"))
        << "<command::tracking_doc_info id=\"10\" version=\"2\" id_folder=\"110\" id_status=\"3\""
           " result=\"tracking_allowed\"/>";
    // The keys keep their order and repeats: 12, 10 and 12 again give three children. The version
    // -32768 is the lowest qint16 value and must be written with its sign.
    QTest::newRow("tracking keys")
        << CmdCreator::trackingDocInfo({track(12, 1, QStringLiteral("tracking_updated")),
                                        track(10, -32768, QStringLiteral("tracking_canceled")),
                                        track(12, 1, QStringLiteral("tracking_updated"))})
        << "<command::tracking_doc_info>"
           "<track_info id=\"12\" version=\"1\" id_folder=\"112\" id_status=\"3\" result=\"tracking_updated\"/>"
           "<track_info id=\"10\" version=\"-32768\" id_folder=\"110\" id_status=\"3\" result=\"tracking_canceled\"/>"
           "<track_info id=\"12\" version=\"1\" id_folder=\"112\" id_status=\"3\" result=\"tracking_updated\"/>"
           "</command::tracking_doc_info>";
    QTest::newRow("no tracking keys") << CmdCreator::trackingDocInfo({}) << "<command::tracking_doc_info/>";

    ConclusionInfo conclusion;
    conclusion.id = 70;
    conclusion.parent_id = 10;
    // Written as year, month, day, hour, minute and second without separators: 20240105102030. The
    // reconcilement below has a date without time and gives 20240106.
    conclusion.date = QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30));
    conclusion.owner = Checker;
    conclusion.name = QStringLiteral("Заключение");
    conclusion.extension = QStringLiteral("docx");
    conclusion.mail_list = QStringList{QStringLiteral("a@x.ru"), QStringLiteral("b@x.ru")};
    ReconcilementInfo answer;
    // The two kinds of answer treat this unknown user differently: the conclusion answers write
    // the empty person with user_id 0, while setReconcilement keeps 404.
    answer.user_id = 404;
    answer.result = ReconcilementInfo::Refused;
    answer.comment = QStringLiteral("нет");
    answer.date = QDate(2024, 1, 6);
    conclusion.reconcilements = {answer};
    // Starts in the middle of the root's start tag and stops before its end tag, so creating and
    // editing share it and differ just in the name of the root. The mail list is joined with
    // semicolons.
    const QString conclusionBody =
        " id=\"70\" parent_id=\"10\" date=\"20240105102030\" owner_id=\"5\" owner_parent_id=\"2\" owner_type=\"0\""
        " owner_login=\"petrov\" owner_fio=\"Петров П.П.\" owner_profession=\"\" owner_group=\"\""
        " name=\"Заключение\" extension=\"docx\" mail_list=\"a@x.ru;b@x.ru\">"
        "<reconc_info user_id=\"0\" user_parent_id=\"0\" user_type=\"-1\" user_login=\"\" user_fio=\"\""
        " user_profession=\"\" user_group=\"\" result=\"2\" comment=\"нет\" date=\"20240106\"/>";
    QTest::newRow("conclusion created") << CmdCreator::createConclusion(conclusion, m_sources)
                                        << "<command::create_conclusion" + conclusionBody + "</command::create_conclusion>";
    QTest::newRow("conclusion edited") << CmdCreator::editConclusion(conclusion, m_sources)
                                       << "<command::edit_conclusion" + conclusionBody + "</command::edit_conclusion>";
    QTest::newRow("conclusion sent") << CmdCreator::conclusionSent(70) << "<command::conclusion_sent id=\"70\"/>";
    QTest::newRow("reconcilement") << CmdCreator::setReconcilement(70, answer)
                                   << "<command::set_reconcilement id=\"70\" user_id=\"404\" result=\"2\" comment=\"нет\""
                                      " date=\"20240106\"/>";
    QTest::newRow("conclusions deleted") << CmdCreator::deleteConclusion({70, 71})
                                         << "<command::delete_conclusion ids=\"70;71\"/>";

    // Rows in ascending document id, durations in ascending status id,
    // whatever order they were filed in.
    QMap<qint64, CheckingReportItem> report;
    // Document 30 is filed before 11 and its status 6 before 2, so an answer in filing order would
    // not match.
    report.insert(30, reportRow(30, {{6, QStringLiteral("1 д.")}, {2, QStringLiteral("3 ч.")}}));
    report.insert(11, reportRow(11, {}));
    // Document 11 has no durations and becomes an element without children, while 30 holds one
    // status_data for each of its two entries.
    QTest::newRow("checking report")
        << CmdCreator::checkingReportData(report)
        << "<command::checking_report_data>"
           "<doc_info doc_id=\"11\" name=\"Док 11\" path=\"A/Док 11\" rows_count=\"12\" status_date=\"20240105\""
           " cur_status=\"3\" checker_login=\"petrov\" checker_fio=\"Петров П.П.\" checker_profession=\"сметчик\""
           " checker_group=\"Отдел &lt;1>\" responsible_login=\"\" responsible_fio=\"\" responsible_profession=\"\""
           " responsible_group=\"\"/>"
           "<doc_info doc_id=\"30\" name=\"Док 30\" path=\"A/Док 30\" rows_count=\"12\" status_date=\"20240105\""
           " cur_status=\"3\" checker_login=\"petrov\" checker_fio=\"Петров П.П.\" checker_profession=\"сметчик\""
           " checker_group=\"Отдел &lt;1>\" responsible_login=\"\" responsible_fio=\"\" responsible_profession=\"\""
           " responsible_group=\"\"><status_data id=\"2\" duration=\"3 ч.\"/><status_data id=\"6\" duration=\"1 д.\"/>"
           "</doc_info></command::checking_report_data>";
    QTest::newRow("empty checking report") << CmdCreator::checkingReportData({})
                                           << "<command::checking_report_data/>";

    // The group, status and checker of this row are all unknown. Unlike in editCheck, the ids 99
    // and 404 are kept and just the names are blank. The fact duration 3 is written without
    // decimals, and 1.0 / 3 with sixteen digits.
    CheckingDurationItem unknown = durationRow(8, 3, 1.0 / 3);
    unknown.status_group_id = 99;
    unknown.status = 999;
    unknown.checker_id = 404;
    QMap<qint64, double> kinds;
    // A very small value is expected in exponent form, 1e-07, and the whole number below as plain
    // 10.
    kinds.insert(9, 1e-7);
    kinds.insert(2, 10);
    // The rows follow the list, 40 before 8, unlike the report above, which sorts by document id.
    // The kinds are in a map and come out as 2 and then 9, after the rows.
    QTest::newRow("durations")
        << CmdCreator::checkingDurationReportData({durationRow(40, 2.5, 4), unknown}, kinds)
        << "<command::checking_duration_report_data>"
           "<doc_info doc_id=\"40\" doc_name=\"Док 40\" doc_path=\"A\" rows_count=\"3\" status_group_id=\"20\""
           " status_group_name=\"Проверка\" fact_duration=\"2.5\" plan_duration=\"4\" checker_id=\"5\""
           " checker_login=\"petrov\" checker_fio=\"Петров П.П.\" checker_profession=\"сметчик\""
           " checker_group=\"Отдел &lt;1>\" status_name=\"Взят на проверку\"/>"
           "<doc_info doc_id=\"8\" doc_name=\"Док 8\" doc_path=\"A\" rows_count=\"3\" status_group_id=\"99\""
           " status_group_name=\"\" fact_duration=\"3\" plan_duration=\"0.3333333333333333\" checker_id=\"404\""
           " checker_login=\"\" checker_fio=\"\" checker_profession=\"\" checker_group=\"\" status_name=\"\"/>"
           "<duration_info id_vid=\"2\" duration=\"10\"/><duration_info id_vid=\"9\" duration=\"1e-07\"/>"
           "</command::checking_duration_report_data>";
    // The durations by kind do not depend on the rows and are written even when the list is empty.
    QTest::newRow("durations, no rows")
        << CmdCreator::checkingDurationReportData({}, kinds)
        << "<command::checking_duration_report_data><duration_info id_vid=\"2\" duration=\"10\"/>"
           "<duration_info id_vid=\"9\" duration=\"1e-07\"/></command::checking_duration_report_data>";
}

void tst_CheckingReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Both sides are brought to the canonical form first, so the line breaks between the expected
    // literals' pieces need not match the indentation of the answer.
    COMPARE_TREE(text, expected);
}

// The class is declared in this source file, so its moc output must be included below for the
// slots to link.
QTEST_GUILESS_MAIN(tst_CheckingReplies)
#include "tst_checkingreplies.moc"
