// What the request factories make of the texts clients send: "##" lists
// with empty items, repeated and malformed change rows, flags, the kind of a
// new statement, the checking-time entries that do not fit their fields and
// the id lists of the users reports. Each case goes through the registered
// factory of its root and looks at the command it made.
#include "CmdParser/cmdparser.h"
#include "Commands/CumulStatementCommands/cumulstatementcommands.h"
#include "Commands/EditCommands/sendtrackingkeycommand.h"
#include "Commands/UserCommands/usersreportcommands.h"
#include "Commands/command.h"
#include "logcapture.h"
#include "records/docinfo.h"

#include <QHostAddress>
#include <QtTest>

#include <memory>

namespace {

// The command the server's parser makes of the request, through the factory
// registered for its root.
template <typename CommandType>
std::unique_ptr<CommandType> made(const QString& request)
{
    Command* command = CmdParser::instance()->parse(request, QHostAddress(QHostAddress::LocalHost));
    auto* typed = qobject_cast<CommandType*>(command);
    if (!typed)
        delete command;
    return std::unique_ptr<CommandType>(typed);
}

QString joined(const QList<qint64>& ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

// "row:field=value,field=value;row:..."
QString joined(const UpdateCumulStateCommand::Edits& edits)
{
    QStringList rows;
    for (auto row = edits.cbegin(); row != edits.cend(); ++row) {
        QStringList fields;
        for (auto field = row->cbegin(); field != row->cend(); ++field)
            fields << QStringLiteral("%1=%2").arg(field.key()).arg(field.value());
        rows << QStringLiteral("%1:%2").arg(row.key()).arg(fields.join(QLatin1Char(',')));
    }
    return rows.join(QLatin1Char(';'));
}

} // namespace

class tst_RequestFactories : public QObject
{
    Q_OBJECT

private slots:
    void statementIds_data();
    void statementIds();
    void statementEdits_data();
    void statementEdits();
    void statementRows_data();
    void statementRows();
    void flags_data();
    void flags();
    void newStatementIsAlwaysAStatement_data();
    void newStatementIsAlwaysAStatement();
    void trackingEntries_data();
    void trackingEntries();
    void basesReportIds_data();
    void basesReportIds();
};

void tst_RequestFactories::statementIds_data()
{
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty attribute: one id 0") << "ids=\"\"" << "0";
    QTest::newRow("no attribute: one id 0") << "" << "0";
    QTest::newRow("empty item between two") << "ids=\"5####7\"" << "5,0,7";
    QTest::newRow("repeated id kept") << "ids=\"7##7\"" << "7,7";
    QTest::newRow("not a number reads 0") << "ids=\"x##9##\"" << "0,9,0";
}

void tst_RequestFactories::statementIds()
{
    QFETCH(QString, ids);
    QFETCH(QString, expected);
    const auto command = made<GetEstimatesDataCumulativeStatementCommand>(
        QStringLiteral("<command::get_estimates_cumul_statement session_id=\"1_2\" %1/>").arg(ids));
    QVERIFY(command);
    QCOMPARE(joined(command->ids()), expected);
}

void tst_RequestFactories::statementEdits_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two fields") << "<changes_info cs_id=\"12\" columns=\"3##5\" values=\"a##b\"/>" << "12:3=a,5=b";
    QTest::newRow("repeated field: the last value") << "<changes_info cs_id=\"12\" columns=\"3##3\" values=\"a##b\"/>"
                                                    << "12:3=b";
    QTest::newRow("two columns, one value: dropped")
        << "<changes_info cs_id=\"12\" columns=\"3##5\" values=\"a\"/>"
           "<changes_info cs_id=\"13\" columns=\"1\" values=\"c\"/>"
        << "13:1=c";
    QTest::newRow("empty columns and values: field 0") << "<changes_info cs_id=\"12\" columns=\"\" values=\"\"/>"
                                                       << "12:0=";
    QTest::newRow("empty items kept") << "<changes_info cs_id=\"12\" columns=\"3####5\" values=\"a##x##b\"/>"
                                      << "12:0=x,3=a,5=b";
    QTest::newRow("repeated row replaces, not merged")
        << "<changes_info cs_id=\"12\" columns=\"3##5\" values=\"a##b\"/>"
           "<changes_info cs_id=\"12\" columns=\"7\" values=\"c\"/>"
        << "12:7=c";
    QTest::newRow("no changes: empty map") << "" << "";
    QTest::newRow("other tags and deeper children ignored")
        << "<Changes_info cs_id=\"1\" columns=\"1\" values=\"a\"/>"
           "<group><changes_info cs_id=\"2\" columns=\"1\" values=\"b\"/></group>"
           "<changes_info cs_id=\"3\" columns=\"1\" values=\"c\"/>"
        << "3:1=c";
}

void tst_RequestFactories::statementEdits()
{
    QFETCH(QString, children);
    QFETCH(QString, expected);
    const auto command = made<UpdateCumulStateCommand>(
        QStringLiteral("<command::update_cumul_statement session_id=\"1_2\" smet_id=\"31\">%1"
                       "</command::update_cumul_statement>")
            .arg(children));
    QVERIFY(command);
    QCOMPARE(joined(command->edits()), expected);
}

void tst_RequestFactories::statementRows_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("docIds");
    QTest::addColumn<qint64>("statementId");
    QTest::newRow("rows in order, shown whatever they say")
        << "smet_id=\"31\"><item_info doc_id=\"4\" is_show=\"0\"/><item_info doc_id=\"5\" is_show=\"1\"/>" << "4,5"
        << qint64(31);
    QTest::newRow("other case and deeper rows ignored")
        << "smet_id=\"31\"><Item_info doc_id=\"4\"/><rows><item_info doc_id=\"5\"/></rows>"
           "<item_info doc_id=\"6\"/>"
        << "6" << qint64(31);
    QTest::newRow("no rows, no statement id") << ">" << "" << qint64(0);
}

void tst_RequestFactories::statementRows()
{
    QFETCH(QString, request);
    QFETCH(QString, docIds);
    QFETCH(qint64, statementId);
    const auto command = made<CreateEstimatesCumulativeStatementCommand>(
        QStringLiteral("<command::create_estimates_cumul_statement session_id=\"1_2\" %1"
                       "</command::create_estimates_cumul_statement>")
            .arg(request));
    QVERIFY(command);
    QList<qint64> ids;
    for (const auto& row : command->rows()) {
        ids << row->doc_id;
        QCOMPARE(int(row->is_show), 1);
    }
    QCOMPARE(joined(ids), docIds);
    QCOMPARE(command->statementId(), statementId);
}

void tst_RequestFactories::flags_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("01 reads as 1") << "01" << true;
    QTest::newRow("true") << "true" << false;
    QTest::newRow("yes") << "yes" << false;
    QTest::newRow("2") << "2" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_RequestFactories::flags()
{
    QFETCH(QString, value);
    QFETCH(bool, expected);
    const auto update = made<UpdateCumulStateCommand>(
        QStringLiteral("<command::update_cumul_statement smet_id=\"31\" is_new_version=\"%1\"/>").arg(value));
    QVERIFY(update);
    QCOMPARE(update->newVersion(), expected);
    const auto listing = made<GetFolderDataCumulativeStatementCommand>(
        QStringLiteral("<command::get_folder_cumul_statement folder_id=\"1\" type=\"35\" up=\"%1\"/>").arg(value));
    QVERIFY(listing);
    QCOMPARE(listing->up(), expected);
}

void tst_RequestFactories::newStatementIsAlwaysAStatement_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("291, whose low byte is 35") << "type=\"291\"";
    QTest::newRow("an estimate") << "type=\"2\"";
    QTest::newRow("no type") << "";
}

void tst_RequestFactories::newStatementIsAlwaysAStatement()
{
    QFETCH(QString, type);
    const auto command = made<CreateCumulativeStatement>(
        QStringLiteral("<command::create_cumulative_statement session_id=\"1_2\" parent_id=\"4\" name=\"S\" %1/>")
            .arg(type));
    QVERIFY(command);
    QCOMPARE(int(command->record().type), int(DocInfo::CumulativeStatement));
    QCOMPARE(command->record().parent_id, qint64(4));
}

void tst_RequestFactories::trackingEntries_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QStringList>("expected"); // "id:version:time"
    QTest::addColumn<bool>("logged");
    QTest::newRow("two entries around another element")
        << "<track_info id=\"1\" version=\"2\" time_checking=\"30\"/><other id=\"9\"/>"
           "<track_info id=\"3\" version=\"4\" time_checking=\"50\"/>"
        << QStringList{"1:2:30", "3:4:50"} << false;
    QTest::newRow("largest values that fit")
        << "<track_info id=\"1\" version=\"32767\" time_checking=\"2147483647\"/>"
           "<track_info id=\"2\" version=\"-32768\" time_checking=\"-2147483648\"/>"
        << QStringList{"1:32767:2147483647", "2:-32768:-2147483648"} << false;
    QTest::newRow("version above 16 bits: dropped")
        << "<track_info id=\"1\" version=\"32768\" time_checking=\"5\"/>"
           "<track_info id=\"2\" version=\"1\" time_checking=\"5\"/>"
        << QStringList{"2:1:5"} << true;
    QTest::newRow("version below 16 bits: dropped") << "<track_info id=\"1\" version=\"-32769\" time_checking=\"5\"/>"
                                                    << QStringList{} << true;
    QTest::newRow("time above 32 bits: dropped")
        << "<track_info id=\"1\" version=\"1\" time_checking=\"2147483648\"/>" << QStringList{} << true;
    QTest::newRow("time beyond 64 bits: dropped")
        << "<track_info id=\"1\" version=\"1\" time_checking=\"99999999999999999999\"/>" << QStringList{} << true;
    QTest::newRow("not numbers and missing values read 0")
        << "<track_info id=\"1\" version=\"v2\" time_checking=\"\"/><track_info/>" << QStringList{"1:0:0", "0:0:0"}
        << false;
    QTest::newRow("no entries") << "" << QStringList{} << false;
}

void tst_RequestFactories::trackingEntries()
{
    QFETCH(QString, children);
    QFETCH(QStringList, expected);
    QFETCH(bool, logged);
    LogCapture log;
    const auto command = made<SendTrackingKeyCmd>(
        QStringLiteral("<command::send_tracking_key session_id=\"1_2\">%1</command::send_tracking_key>").arg(children));
    QVERIFY(command);
    QStringList entries;
    for (const TrackInfo& entry : command->entries())
        entries << QStringLiteral("%1:%2:%3").arg(entry.id).arg(entry.version).arg(entry.time_checking);
    QCOMPARE(entries, expected);
    QCOMPARE(log.errors().join(QLatin1Char('\n')).contains(QStringLiteral("track_info dropped")), logged);
}

void tst_RequestFactories::basesReportIds_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("users");
    QTest::addColumn<QString>("bases");
    QTest::newRow("empty piece reads 0") << "users=\"5,,7\" bases=\"3\"" << "5,0,7" << "3";
    QTest::newRow("no bases: no list") << "users=\"5\"" << "5" << "";
}

void tst_RequestFactories::basesReportIds()
{
    QFETCH(QString, attributes);
    QFETCH(QString, users);
    QFETCH(QString, bases);
    const auto command = made<GetBasesUsersReportCommand>(
        QStringLiteral("<command::get_bases_users_data session_id=\"1_2\" %1/>").arg(attributes));
    QVERIFY(command);
    QCOMPARE(joined(command->users()), users);
    QCOMPARE(joined(command->bases()), bases);
}

QTEST_GUILESS_MAIN(tst_RequestFactories)
#include "tst_requestfactories.moc"
