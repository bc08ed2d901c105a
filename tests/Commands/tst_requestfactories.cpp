// What the request factories make of the texts clients send: "##" lists
// with empty items, repeated and malformed change rows, flags, the kind of a
// new statement, the checking-time entries that do not fit their fields, the
// id lists of the users reports and lists past their bound. Each case goes
// through the registered factory of its root and looks at the command it
// made.
#include "CmdParser/cmdparser.h"
#include "Commands/CumulStatementCommands/cumulstatementcommands.h"
#include "Commands/EditCommands/sendtrackingkeycommand.h"
#include "Commands/UserCommands/usersreportcommands.h"
#include "Commands/command.h"
#include "Commands/refusedrequest.h"
#include "logcapture.h"
#include "records/docinfo.h"
#include "records/requestlist.h"
#include "replyshape.h"

#include <QHostAddress>
#include <QtTest>

#include <memory>

namespace {

// The command the server's parser makes of the request, through the factory
// registered for its root.
template <typename CommandType>
std::unique_ptr<CommandType> made(const QString& request)
{
    // The caller owns what parse returns: the code below either deletes it or hands it on in a
    // unique_ptr. The peer is the local host, so no connection is needed.
    Command* command = CmdParser::instance()->parse(request, QHostAddress(QHostAddress::LocalHost));
    auto* typed = qobject_cast<CommandType*>(command);
    // The cast gives null for a command of another type as well as for no command at all. Deleting
    // here keeps a wrong type from leaking, and deleting null does nothing. The caller then gets
    // an empty pointer, which its QVERIFY reports as a failed case.
    if (!typed)
        delete command;
    return std::unique_ptr<CommandType>(typed);
}

// Writes the ids in list order, without sorting or removing repeats, so a case can check both. An
// empty list gives "" while a list of the single id 0 gives "0", which keeps the two apart in the
// expected texts.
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
    // Rows and their fields are written in the order the maps iterate, which the cases expect to
    // be ascending by key and not the order of the request. Nothing is escaped, so a value in a
    // case must not hold ",", ";" or "=" if the expected text is to stay readable.
    QStringList rows;
    for (auto row = edits.cbegin(); row != edits.cend(); ++row) {
        QStringList fields;
        for (auto field = row->cbegin(); field != row->cend(); ++field)
            fields << QStringLiteral("%1=%2").arg(field.key()).arg(field.value());
        rows << QStringLiteral("%1:%2").arg(row.key()).arg(fields.join(QLatin1Char(',')));
    }
    // An empty map gives "", the expected text of the case without changes.
    return rows.join(QLatin1Char(';'));
}

} // namespace

// Qt Test runs a slot once for each row its "_data" twin adds, and QFETCH reads the columns by
// name and exact type. The cases keep no state in the class, so a new one can be added or run
// alone without regard to order.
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
    void listsPastTheirBound_data();
    void listsPastTheirBound();
};

void tst_RequestFactories::statementIds_data()
{
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("expected");
    // An empty text counts as one empty item that reads 0, and a missing attribute gives the same.
    // An empty id list would be written "" and fail the case.
    QTest::newRow("empty attribute: one id 0") << "ids=\"\"" << "0";
    QTest::newRow("no attribute: one id 0") << "" << "0";
    // "5####7" splits at both "##" into 5, an empty item and 7. The empty item keeps its place as
    // 0, so the ids after it do not move up.
    QTest::newRow("empty item between two") << "ids=\"5####7\"" << "5,0,7";
    QTest::newRow("repeated id kept") << "ids=\"7##7\"" << "7,7";
    // The closing "##" opens a third, empty item: x reads 0, 9 stays, and the empty end reads 0.
    QTest::newRow("not a number reads 0") << "ids=\"x##9##\"" << "0,9,0";
}

void tst_RequestFactories::statementIds()
{
    QFETCH(QString, ids);
    QFETCH(QString, expected);
    // The placeholder takes the whole attribute and not just its value, so that a case can leave
    // the attribute out.
    const auto command = made<GetEstimatesDataCumulativeStatementCommand>(
        QStringLiteral("<command::get_estimates_cumul_statement session_id=\"1_2\" %1/>").arg(ids));
    QVERIFY(command);
    QCOMPARE(joined(command->ids()), expected);
}

void tst_RequestFactories::statementEdits_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("expected");
    // Columns and values are paired by position: field 3 gets a and field 5 gets b.
    QTest::newRow("two fields") << "<changes_info cs_id=\"12\" columns=\"3##5\" values=\"a##b\"/>" << "12:3=a,5=b";
    // Both pairs go to field 3, first a and then b, and the later one stands.
    QTest::newRow("repeated field: the last value") << "<changes_info cs_id=\"12\" columns=\"3##3\" values=\"a##b\"/>"
                                                    << "12:3=b";
    // Two columns against one value cannot be paired, so row 12 goes as a whole, its first pair
    // included. Row 13 is there to show that the rest of the request survives.
    QTest::newRow("two columns, one value: dropped")
        << "<changes_info cs_id=\"12\" columns=\"3##5\" values=\"a\"/>"
           "<changes_info cs_id=\"13\" columns=\"1\" values=\"c\"/>"
        << "13:1=c";
    // Both empty texts count as one empty item, so the numbers agree, one and one. The empty
    // column reads 0 and its value is the empty text.
    QTest::newRow("empty columns and values: field 0") << "<changes_info cs_id=\"12\" columns=\"\" values=\"\"/>"
                                                       << "12:0=";
    // The columns are 3, empty and 5, the values a, x and b. The empty column reads as field 0 and
    // takes x, which is written first because fields come out by key.
    QTest::newRow("empty items kept") << "<changes_info cs_id=\"12\" columns=\"3####5\" values=\"a##x##b\"/>"
                                      << "12:0=x,3=a,5=b";
    // The second change for row 12 takes the place of the first one, so fields 3 and 5 are gone
    // and only field 7 is left.
    QTest::newRow("repeated row replaces, not merged")
        << "<changes_info cs_id=\"12\" columns=\"3##5\" values=\"a##b\"/>"
           "<changes_info cs_id=\"12\" columns=\"7\" values=\"c\"/>"
        << "12:7=c";
    QTest::newRow("no changes: empty map") << "" << "";
    // Tag names are matched with their case, and only direct children of the root count. Of the
    // three changes just the one for row 3 meets both conditions.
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
    // This text completes the start tag, its closing ">" included, and then gives the children.
    // That lets one column vary both the statement id and the rows.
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
    // A lone ">" ends the start tag with no smet_id and no children, which is expected to give no
    // rows and the id 0.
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
        // The rows are checked in the order they were made, so the expected ids also fix that the
        // order of the request is kept.
        ids << row->doc_id;
        // The first case sends is_show="0" for document 4 and still expects 1 here. The cast gives
        // both sides the type int, as QCOMPARE takes two values of one type.
        QCOMPARE(int(row->is_show), 1);
    }
    QCOMPARE(joined(ids), docIds);
    QCOMPARE(command->statementId(), statementId);
}

void tst_RequestFactories::flags_data()
{
    // A flag is on only when its text reads as the number 1. "01" passes because it is read as a
    // number, while "2" shows that being other than zero is not enough, and words such as "true"
    // do not count.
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
    // The same value goes through two factories, is_new_version here and up below, so that both
    // keep to one rule for flags.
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
    // The type a client sends must have no effect. 291 is 256 + 35, so cut down to one byte it
    // would turn into 35; the other rows send a different kind and no type at all.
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
    // Both sides are cast to int so that the field and the enumerator can be compared whatever
    // their own types are.
    QCOMPARE(int(command->record().type), int(DocInfo::CumulativeStatement));
    // The parent is checked too, so that ignoring the sent type does not pass by ignoring the
    // other attributes as well.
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
    // Both ends of the ranges belong to them: -32768 to 32767 for the version, the signed 16-bit
    // range, and -2147483648 to 2147483647 for the time, the signed 32-bit one.
    QTest::newRow("largest values that fit")
        << "<track_info id=\"1\" version=\"32767\" time_checking=\"2147483647\"/>"
           "<track_info id=\"2\" version=\"-32768\" time_checking=\"-2147483648\"/>"
        << QStringList{"1:32767:2147483647", "2:-32768:-2147483648"} << false;
    // 32768 is one past the largest version. Stored in 16 bits it would wrap to -32768, so the
    // entry is dropped, and the second entry shows that the others are kept.
    QTest::newRow("version above 16 bits: dropped")
        << "<track_info id=\"1\" version=\"32768\" time_checking=\"5\"/>"
           "<track_info id=\"2\" version=\"1\" time_checking=\"5\"/>"
        << QStringList{"2:1:5"} << true;
    QTest::newRow("version below 16 bits: dropped") << "<track_info id=\"1\" version=\"-32769\" time_checking=\"5\"/>"
                                                    << QStringList{} << true;
    QTest::newRow("time above 32 bits: dropped")
        << "<track_info id=\"1\" version=\"1\" time_checking=\"2147483648\"/>" << QStringList{} << true;
    // These twenty digits do not even fit a 64-bit integer, a conversion that Qt reports as failed
    // with the result 0. The entry must still be dropped and logged, not kept with time 0 like a
    // text that is no number.
    QTest::newRow("time beyond 64 bits: dropped")
        << "<track_info id=\"1\" version=\"1\" time_checking=\"99999999999999999999\"/>" << QStringList{} << true;
    // Unlike a number that is too large, "v2", an empty text and a missing attribute become 0, and
    // the entry stays without a log line. The bare element therefore gives 0:0:0.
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
    // The capture has to stand before the request is parsed, because dropped entries are expected
    // to be logged while the command is being made.
    LogCapture log;
    const auto command = made<SendTrackingKeyCmd>(
        QStringLiteral("<command::send_tracking_key session_id=\"1_2\">%1</command::send_tracking_key>").arg(children));
    QVERIFY(command);
    QStringList entries;
    for (const TrackInfo& entry : command->entries())
        entries << QStringLiteral("%1:%2:%3").arg(entry.id).arg(entry.version).arg(entry.time_checking);
    QCOMPARE(entries, expected);
    // Comparing with the flag checks both directions: a drop without its message fails, and so
    // does the message in a case where nothing was dropped.
    QCOMPARE(log.errors().join(QLatin1Char('\n')).contains(QStringLiteral("track_info dropped")), logged);
}

void tst_RequestFactories::basesReportIds_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("users");
    QTest::addColumn<QString>("bases");
    // These lists are separated by "," and not by "##". "5,,7" has an empty piece in the middle,
    // which keeps its place as 0.
    QTest::newRow("empty piece reads 0") << "users=\"5,,7\" bases=\"3\"" << "5,0,7" << "3";
    // A missing attribute gives an empty list here, whereas the statement ids above read it as one
    // id 0. The expected "" would not match a list holding 0, which is written "0".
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

void tst_RequestFactories::listsPastTheirBound_data()
{
    // The request with "%1" where its list goes, one entry of the list and
    // the separator between entries (none for child elements).
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("separator");
    // The refusal's shape; empty for a request that gets no answer.
    QTest::addColumn<QString>("refusal");

    // The refusals are written as ReplyShape::of renders a reply, not as the markup itself. Which
    // of them a request gets depends on its root, so a new row needs the one its own command
    // answers with.
    const QString notStored = QStringLiteral("information::error code=4 removeTab=1");
    const QString storagesError = QStringLiteral("information::storages_manage_error code=4");
    const QString userError = QStringLiteral("information::user_manage_error code=4");
    const QString change =
        QStringLiteral("<doc_changeset attr_type=\"1\" attr=\"1\" old_value=\"a\" new_value=\"b\"/>");
    const QString attrValue = QStringLiteral("<attr_value attr_id=\"1\" value=\"v\"/>");
    // The result has to keep a "%1" for the list, so a literal "%1" is put in for "%3". The arg
    // call with several texts replaces in a single pass and leaves the inserted "%1" alone. For
    // command::create_folder this gives a start tag with session_id and parent_id, then "%1", then
    // the end tag.
    const auto withChildren = [](const QString& root, const QString& attributes = QString()) {
        return QStringLiteral("<%1 session_id=\"1_2\" %2>%3</%1>").arg(root, attributes, QStringLiteral("%1"));
    };
    // Here the "%1" that stays behind is the value of the named attribute. Mind the order: the
    // template puts the further attributes before the list's own, while the parameters take the
    // name first. For command::delete_doc and id the element ends in id="%1".
    const auto withAttribute = [](const QString& root, const QString& name, const QString& more = QString()) {
        return QStringLiteral("<%1 session_id=\"1_2\" %2 %3=\"%4\"/>").arg(root, more, name, QStringLiteral("%1"));
    };

    QTest::newRow("statement: estimate ids") << withAttribute("command::get_estimates_cumul_statement", "ids") << "5"
                                             << "##" << notStored;
    // The element carries no attributes, as the bound is on the number of rows and not on what
    // they say.
    QTest::newRow("statement: rows of estimates")
        << withChildren("command::create_estimates_cumul_statement", "smet_id=\"31\"") << "<item_info/>" << ""
        << notStored;
    QTest::newRow("statement: edited rows")
        << withChildren("command::update_cumul_statement", "smet_id=\"31\"")
        << "<changes_info cs_id=\"1\" columns=\"3\" values=\"a\"/>" << "" << notStored;
    // The first arg fills the place of the children with a single change, whose columns bring a
    // new "%1" for the list. At the bound the many columns face one value, which by the rule for
    // edits drops the row, yet the command itself must still be made.
    QTest::newRow("statement: cells of one row")
        << withChildren("command::update_cumul_statement", "smet_id=\"31\"")
                .arg("<changes_info cs_id=\"1\" columns=\"%1\" values=\"a\"/>")
        << "3" << "##" << notStored;
    QTest::newRow("statement: attribute values of a new one")
        << withChildren("command::create_cumulative_statement", "parent_id=\"1\"") << attrValue << "" << notStored;
    QTest::newRow("folder: attribute values") << withChildren("command::create_folder", "parent_id=\"1\"")
                                              << attrValue << "" << notStored;
    // One change element serves these five roots, and the root doubles as the name of the row, so
    // a failure shows which factory it concerns.
    for (const char* root : {"command::edit_doc", "command::edit_doc_link", "command::edit_check",
                             "command::edit_building", "command::edit_plan"})
        QTest::newRow(root) << withChildren(root, "id=\"2\"") << change << "" << notStored;
    QTest::newRow("subscriptions") << withChildren("command::set_doc_subscribe", "id=\"2\"")
                                   << "<subscribe user_id=\"0\" mask_subscribe=\"1\"/>" << "" << notStored;
    QTest::newRow("notification settings") << withChildren("command::save_notification_settings")
                                           << "<unchecked_id id=\"2\"/>" << "" << notStored;
    QTest::newRow("checking times") << withChildren("command::send_tracking_key")
                                    << "<track_info id=\"2\" version=\"1\" time_checking=\"1\"/>" << ""
                                    << notStored;
    QTest::newRow("permissions") << withChildren("command::set_doc_permissions", "id=\"2\"")
                                 << "<permission user_id=\"0\" mask=\"1\"/>" << "" << notStored;
    QTest::newRow("deleted documents") << withAttribute("command::delete_doc", "id") << "2" << ";" << notStored;
    // This root is tested for several lists, each with its own bound: the approvers removed in an
    // attribute, those added as children, and the addresses inside one change.
    QTest::newRow("conclusion: removed approvers")
        << withAttribute("command::edit_conclusion", "removed_recons", "id=\"2\"") << "7" << ";" << notStored;
    QTest::newRow("conclusion: added approvers") << withChildren("command::edit_conclusion", "id=\"2\"")
                                                 << "<created_recon user_id=\"7\"/>" << "" << notStored;
    // The list sits in the new_value of a single change, so counting the child elements alone
    // would find one and let it pass.
    QTest::newRow("conclusion: addresses of a changed mail list")
        << withChildren("command::edit_conclusion", "id=\"2\"")
                .arg("<change_info attr_type=\"1\" attr=\"5\" old_value=\"\" new_value=\"%1\"/>")
        << "a@b" << ";" << notStored;
    QTest::newRow("conclusion: addresses sent to")
        << withAttribute("command::send_conclusion", "addresses", "id=\"2\"") << "a@b" << ";" << notStored;
    QTest::newRow("conclusions deleted") << withAttribute("command::delete_conclusion", "ids") << "2" << ";"
                                         << notStored;
    QTest::newRow("new user: bases") << withAttribute("command::create_user", "bases", "login=\"x\"") << "1" << ";"
                                     << userError;
    QTest::newRow("edited users") << withChildren("command::edit_user") << "<user_info user_id=\"9\"/>" << ""
                                  << userError;
    // One user is edited here, and it is the list of roles within that element that passes the
    // bound. The row above covers the number of users.
    QTest::newRow("edited user: roles")
        << withChildren("command::edit_user").arg("<user_info user_id=\"9\" user_roles=\"%1\"/>") << "1" << ";"
        << userError;
    // This refusal comes as a reply under the request's own root, with the error code and an empty
    // user_id, unlike the general user error of the rows around it.
    QTest::newRow("removed users") << withAttribute("command::remove_user", "user_id") << "9" << ";"
                                   << "command::remove_user error_code=4 user_id=";
    QTest::newRow("access report: users") << withAttribute("command::get_access_users_data", "users") << "9" << ","
                                          << notStored;
    QTest::newRow("bases report: bases") << withAttribute("command::get_bases_users_data", "bases") << "9" << ","
                                         << notStored;
    QTest::newRow("users' estimates") << withChildren("command::send_user_smets", "user_id=\"9\"")
                                      << "<user_smets_info user_id=\"9\"/>" << "" << notStored;
    for (const char* root : {"command::create_wealth_list", "command::import_wealth", "command::change_wealth"})
        QTest::newRow(root) << withChildren(root) << "<wealth_info storage_id=\"1\"/>" << "" << storagesError;
    for (const char* root : {"command::remove_wealth", "command::remove_storages", "command::remove_materials"})
        QTest::newRow(root) << withChildren(root) << "<item id=\"1\" timestamp=\"1\"/>" << "" << storagesError;
    // The request must still turn into a refused one; the empty shape says that executing it sends
    // nothing.
    QTest::newRow("dependency keys, which get no answer") << withChildren("command::update_depend_hash")
                                                          << "<item id=\"1\" value=\"h\"/>" << "" << "";
    QTest::newRow("fact selection")
        << withAttribute("command::get_fact", "selection",
                         "plan_id=\"1\" begin_date=\"20240101\" end_date=\"20240101\"")
        << "1" << "," << storagesError;
}

// A list at its bound makes the request's command; one entry more makes, in
// its place, the refusal the command gives, before anything is made of the
// list.
void tst_RequestFactories::listsPastTheirBound()
{
    QFETCH(QString, request);
    QFETCH(QString, entry);
    QFETCH(QString, separator);
    QFETCH(QString, refusal);
    // Repeats one entry, so n entries have n - 1 separators between them: three of "5" with "##"
    // give "5##5##5". With an empty separator the elements simply follow one another. The entries
    // are all alike, so the bound has to count repeats too.
    const auto list = [&entry, &separator](int entries) {
        return QStringList(QVector<QString>(entries, entry).toList()).join(separator);
    };

    const QHostAddress peer(QHostAddress::LocalHost);
    // The type made at the bound differs from row to row, so the result is held as a plain
    // Command, and made, which needs the type, is not used.
    std::unique_ptr<Command> within(CmdParser::instance()->parse(request.arg(list(RequestList::kMaxEntries)), peer));
    QVERIFY(within);
    // Getting some command is not enough, because a refusal is a Command as well. This check
    // catches a bound that is one too low.
    QVERIFY(!qobject_cast<RefusedRequest*>(within.get()));

    // With one entry more the same request must give a RefusedRequest; any other command makes
    // this pointer empty. Together with the check above it fixes the bound to the exact entry.
    const auto refused = made<RefusedRequest>(request.arg(list(RequestList::kMaxEntries + 1)));
    QVERIFY(refused);
    QStringList replies;
    // The connection comes before execute, since a reply sent earlier would be lost. The lambda
    // ignores the device and keeps just the shape of the reply.
    connect(refused.get(), &Command::signalSendCmd, this,
            [&replies](QIODevice*, const QString& reply) { replies << ReplyShape::of(reply); });
    refused->execute();
    // Comparing the whole list also fixes the number of replies: exactly one for a refusal with a
    // shape, and none where the shape is empty.
    QCOMPARE(replies, refusal.isEmpty() ? QStringList() : QStringList{refusal});
}

// The guiless main creates a QCoreApplication, so the test runs on a machine without a display.
QTEST_GUILESS_MAIN(tst_RequestFactories)
#include "tst_requestfactories.moc"
