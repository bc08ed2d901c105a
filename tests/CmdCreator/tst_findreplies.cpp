// The pages of the document search: the tree form, the users as the cache
// holds them (an unknown one as the empty record), texts that need escaping.
#include "CmdCreator/findreplies.h"

#include "records/docinfo.h"
#include "replytesthelpers.h"

#include <QtTest>

// Each test makes its own sources, so the two share no state and can run in either order.
class tst_FindReplies : public QObject
{
    Q_OBJECT

private slots:
    void page();
    void emptyPage();
};

void tst_FindReplies::page()
{
    // User 5 is the sole user added. Ids 99 and 77 used below are therefore unknown to it.
    FakeRecordSources sources;
    sources.addUser(5, 2, UserInfo::TypeUser, QStringLiteral("petrov"), QStringLiteral("Петров"),
                    QStringLiteral("Сметчик"), QStringLiteral("ПТО"));
    DocInfo found;
    found.id = 12;
    found.parent_id = 3;
    found.type = 2;
    // Quotes, angle brackets, an ampersand and a line break in one value; the break is expected as
    // &#10; so that it survives parsing.
    found.name = QStringLiteral("Смета \"<1>\" & Ко\nдалее");
    found.code = QStringLiteral("К-12");
    found.date = QStringLiteral("20240311094500");
    found.date_changed = QStringLiteral("20240312100000");
    found.status = 4;
    found.status_date = QStringLiteral("20240311");
    found.status_date_finish = QStringLiteral("20240325");
    found.id_vid = 7;
    found.desc = QStringLiteral("описание");
    found.path = QStringLiteral("Объекты/Дом/");
    // Owner and checker are the same person, so the same values must appear twice under different
    // prefixes.
    found.owner = 5;
    found.checker_id = 5;
    found.responsible_id = 99;
    found.doc_sum = QStringLiteral("10.5");
    // The second value is null and is expected as value="", so the attr_value element is still
    // written.
    found.attr_values = {{1, QStringLiteral("Кирпич")}, {3, QString()}};
    // A record left almost at its defaults, to show that empty texts and zero numbers are written
    // and not skipped.
    DocInfo folder;
    folder.id = 3;
    folder.type = 0;
    folder.owner = 77;

    const QString text = CmdCreator::findResult({found, folder}, sources);
    // Checks the layout of the raw text, a line break and one space before the first item. The
    // expected XML below has no such whitespace, so the tree comparison does not cover it.
    QVERIFY2(text.startsWith(QLatin1String("<command::find_result>\n <item_info ")), qPrintable(text));
    const QString known = QStringLiteral("login=\"petrov\" fio=\"Петров\" profession=\"Сметчик\" group=\"ПТО\"");
    QString owner = known;
    // Each space gets the prefix put after it, and the first name gets it in front: login="petrov"
    // fio=... becomes owner_login="petrov" owner_fio=... This works as long as none of the values
    // contains a space.
    owner.replace(QStringLiteral(" "), QStringLiteral(" owner_")).prepend(QStringLiteral("owner_"));
    QString checker = known;
    checker.replace(QStringLiteral(" "), QStringLiteral(" checker_")).prepend(QStringLiteral("checker_"));
    // An unknown responsible user keeps the id asked for, 99, with the rest empty. The folder's
    // unknown owner, 77, is expected as owner_id="0" instead, so the two cases are not handled
    // alike.
    const QString unknown = QStringLiteral(
        "responsible_id=\"99\" responsible_parent_id=\"0\" responsible_type=\"-1\" responsible_login=\"\" "
        "responsible_fio=\"\" responsible_profession=\"\" responsible_group=\"\"");
    // The three user blocks go in with a single arg() call. The owner has no owner_type attribute,
    // while the checker and the responsible user have theirs.
    COMPARE_TREE(text,
                 QStringLiteral(
                     "<command::find_result>"
                     "<item_info id=\"12\" name=\"Смета &quot;&lt;1&gt;&quot; &amp; Ко&#10;далее\" code=\"К-12\" "
                     "date=\"20240311094500\" date_changed=\"20240312100000\" status_date_finish=\"20240325\" "
                     "status=\"4\" status_date=\"20240311\" type=\"2\" id_vid=\"7\" desc=\"описание\" "
                     "path=\"Объекты/Дом/\" owner_id=\"5\" %1 owner_parent_id=\"2\" checker_id=\"5\" "
                     "checker_parent_id=\"2\" checker_type=\"0\" %2 %3 doc_sum=\"10.5\">"
                     "<attr_value attr_id=\"1\" value=\"Кирпич\"/><attr_value attr_id=\"3\" value=\"\"/>"
                     "</item_info>"
                     "<item_info id=\"3\" name=\"\" code=\"\" date=\"\" date_changed=\"\" status_date_finish=\"\" "
                     "status=\"0\" status_date=\"\" type=\"0\" id_vid=\"0\" desc=\"\" path=\"\" owner_id=\"0\" "
                     "owner_login=\"\" owner_fio=\"\" owner_profession=\"\" owner_group=\"\" owner_parent_id=\"0\" "
                     "checker_id=\"0\" checker_parent_id=\"0\" checker_type=\"-1\" checker_login=\"\" "
                     "checker_fio=\"\" checker_profession=\"\" checker_group=\"\" responsible_id=\"0\" "
                     "responsible_parent_id=\"0\" responsible_type=\"-1\" responsible_login=\"\" "
                     "responsible_fio=\"\" responsible_profession=\"\" responsible_group=\"\" doc_sum=\"\"/>"
                     "</command::find_result>")
                     .arg(owner, checker, unknown));
}

// A search that finds nothing still answers with the bare root element, not with an empty text.
void tst_FindReplies::emptyPage()
{
    COMPARE_TREE(CmdCreator::findResult({}, FakeRecordSources()), QStringLiteral("<command::find_result/>"));
}

QTEST_GUILESS_MAIN(tst_FindReplies)
#include "tst_findreplies.moc"
