// The group and company dialogs on a storage file, offscreen: what they
// store on creation and on a rename (the members' divisions, the company's
// schema), their refusals, and how they look.
#include "Settings/Users/createeditcompanydlg.h"
#include "Settings/Users/createeditgroupdlg.h"

#include "logcapture.h"
#include "storagedbfile.h"
#include "usertreefixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QtTest>

using namespace UserTreeFixture;

// Drives both dialogs the way a user does: fields are found by their caption and filled, OK is
// pressed, and the result code and getInfo() are then compared with rows read back by plain SQL.
// The storage file is built once, and init() renews it and writes the user tree before each test
// function and each of its data rows. The tests can therefore use fixed ids such as group 2 or
// company 5, and may delete schemas or add triggers without touching the next run. Tests of
// refusals take a copy of the table or a row count first and require it unchanged afterwards.
class tst_GroupCompanyDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newGroupIgnoresTheRoot();
    void groupRenameReachesExactDivisions_data();
    void groupRenameReachesExactDivisions();
    void emptyNameIsRefused_data();
    void emptyNameIsRefused();
    void refusedWriteIsSaid_data();
    void refusedWriteIsSaid();
    void newCompanyGetsItsSchema();
    void companyRenameReachesLowestSchema_data();
    void companyRenameReachesLowestSchema();
    void companyWithoutSchemaRenamesNoOther();
    void missingEntryOpensEmpty();
    void rendersOffscreen();

private:
    QString value(const QString& sql) { return m_file.db().value(sql).toString(); }
    // Each row comes back as one string with its columns joined by "|", so the expected lists
    // below are written in that form.
    QStringList rows(const QString& sql) { return m_file.db().rows(sql); }

    StorageDbFile m_file;
};

void tst_GroupCompanyDlg::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, which could not run without the
    // built file.
    QVERIFY(m_file.build());
}

void tst_GroupCompanyDlg::init()
{
    // The order matters: the tree is written into the renewed file. Qt Test skips the test
    // function when init() fails.
    QVERIFY(m_file.renew());
    QVERIFY(write(m_file.db()));
}

void tst_GroupCompanyDlg::cleanup()
{
    m_file.remove();
}

void tst_GroupCompanyDlg::newGroupIgnoresTheRoot()
{
    // The last argument becomes the parent of the new group: 5 here, and the stored row below has
    // parent_id 5.
    CreateEditGroupDlg create(true, 0, 5);
    QCOMPARE(create.windowTitle(), QStringLiteral("Создание новой группы"));
    // Two blanks count as a name. They are neither refused nor trimmed, and the row keeps them, as
    // does the edit dialog that opens it later.
    field<QLineEdit>(&create, "Название группы")->setText("  ");
    field<QPlainTextEdit>(&create, "Описание")->setPlainText("о группе");
    field<QLineEdit>(&create, "Корневая директория:")->setText("/typed");
    pressOk(&create);
    QCOMPARE(create.result(), int(QDialog::Accepted));
    const FullUserInfo group = create.getInfo();
    // getInfo() has to carry the id that the storage gave to the new row, because the query and
    // the edit below find the group by it.
    QVERIFY(group.id > 21);
    // ifnull makes a NULL root read as empty text, so the last column is empty whichever of the
    // two was stored. The typed folder must not appear there.
    QCOMPARE(rows(QStringLiteral("SELECT type, parent_id, login, desc, ifnull(root, '') FROM users WHERE id = %1").arg(group.id)),
             QStringList{"1|5|  |о группе|"});

    // An edit stores the folder.
    CreateEditGroupDlg edit(false, group.id, -1);
    QCOMPARE(edit.windowTitle(), QStringLiteral("Редактирование группы"));
    QCOMPARE(field<QLineEdit>(&edit, "Название группы")->text(), QStringLiteral("  "));
    field<QLineEdit>(&edit, "Корневая директория:")->setText("/typed");
    pressOk(&edit);
    QCOMPARE(value(QStringLiteral("SELECT root FROM users WHERE id = %1").arg(group.id)), QStringLiteral("/typed"));
}

// Group 2 "Team": ann and bob have division "Team"; a third member has
// another text, a member of group 6 has "Team" too.
void tst_GroupCompanyDlg::groupRenameReachesExactDivisions_data()
{
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("divisions"); // of 10, 11, 15 (other text), 12 (other group)
    // The old name is "Team". Members 10 and 11 take the new name, 15 keeps "team" because the
    // letter case differs, and 12 keeps "Team" because it is in another group.
    QTest::newRow("renamed") << "Team" << "Отдел 2" << "Отдел 2|Отдел 2|team|Team";
    // A change of letter case alone is still a rename and has to reach the members, so the old and
    // new names may not be compared without regard to case.
    QTest::newRow("letter case only") << "Team" << "TEAM" << "TEAM|TEAM|team|Team";
    // Quotes stand in both names because the old one is searched for and the new one is written.
    // Either would break a statement that took the text in unescaped.
    QTest::newRow("quote in the names") << "O'Team \"x\"" << "Team's \"y\"" << "Team's \"y\"|Team's \"y\"|team|O'Team \"x\"";
}

void tst_GroupCompanyDlg::groupRenameReachesExactDivisions()
{
    QFETCH(QString, oldName);
    QFETCH(QString, newName);
    QFETCH(QString, divisions);
    // Eve is in the renamed group but her division differs from its name by letter case, so she
    // shows that membership alone is not enough for the change.
    QVERIFY(m_file.db().insertRow("users", {{"id", 15}, {"parent_id", 2}, {"type", 0}, {"login", "eve"},
                                            {"division", "team"}, {"is_deleted", 0}, {"domain_id", -1}}));
    QSqlQuery update(*m_file.db().db());
    // The members' divisions and the group's own name, kept in login, must get the same old text,
    // or no division would match at the rename. Bound values carry the quotes of the third data
    // row unchanged.
    update.prepare("UPDATE users SET division = :name WHERE id IN (10, 11, 12)");
    update.bindValue(":name", oldName);
    QVERIFY(update.exec());
    update.prepare("UPDATE users SET login = :name WHERE id = 2");
    update.bindValue(":name", oldName);
    QVERIFY(update.exec());

    CreateEditGroupDlg dialog(false, 2, -1);
    field<QLineEdit>(&dialog, "Название группы")->setText(newName);
    pressOk(&dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.getInfo().login, newName);
    QCOMPARE(value("SELECT login FROM users WHERE id = 2"), newName);
    // "id IN (12)" is 0 for the three members of the group and 1 for 12, so the order is 10, 11,
    // 15, 12, as in the expected column.
    QCOMPARE(rows("SELECT division FROM users WHERE id IN (10, 11, 15, 12) ORDER BY id IN (12), id").join('|'),
             divisions);
}

void tst_GroupCompanyDlg::emptyNameIsRefused_data()
{
    QTest::addColumn<bool>("company");
    QTest::addColumn<QString>("message");
    QTest::newRow("group") << false << "QMessageBox: Введите название группы";
    QTest::newRow("company") << true << "QMessageBox: Введите название организации";
}

void tst_GroupCompanyDlg::emptyNameIsRefused()
{
    QFETCH(bool, company);
    QFETCH(QString, message);
    const QString before = value("SELECT count(*) FROM users");
    std::unique_ptr<QDialog> dialog;
    if (company)
        dialog = std::make_unique<CreateEditCompanyDlg>(true, 0);
    else
        dialog = std::make_unique<CreateEditGroupDlg>(true, 0, 1);
    // The watcher has to exist before OK is pressed, since the message box comes up during that
    // press and needs an answer.
    DialogWatcher watcher([](QWidget* box) { DialogWatcher::clickButton(box, "OK"); });
    // Shown first, because the later isVisible() check can tell an open dialog from a closed one
    // only if it was visible before.
    dialog->show();
    pressOk(dialog.get());
    QCOMPARE(watcher.shown(), QStringList{message});
    QVERIFY(dialog->isVisible());
    QCOMPARE(value("SELECT count(*) FROM users"), before);
}

// The storage refuses the write: said, the dialog closes without a result and
// the storage is as it was.
void tst_GroupCompanyDlg::refusedWriteIsSaid_data()
{
    QTest::addColumn<bool>("company");
    QTest::addColumn<qint64>("id"); // 0: a new one
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("said");
    // The ids are cast to qint64 because Qt Test requires the type of a value to match its column
    // exactly, and a plain 0 is an int.
    QTest::newRow("new group") << false << qint64(0) << "INSERT" << "создать группу \"Новое\"";
    QTest::newRow("group edit") << false << qint64(2) << "UPDATE" << "сохранить группу \"Новое\"";
    QTest::newRow("new company") << true << qint64(0) << "INSERT" << "создать организацию \"Новое\"";
    QTest::newRow("company edit") << true << qint64(1) << "UPDATE" << "сохранить организацию \"Новое\"";
}

void tst_GroupCompanyDlg::refusedWriteIsSaid()
{
    QFETCH(bool, company);
    QFETCH(qint64, id);
    QFETCH(QString, refused);
    QFETCH(QString, said);
    // Taken before the trigger and the dialog, with all columns, so a half-made change to any user
    // row would show in the last comparison.
    const QStringList before = rows("SELECT * FROM users ORDER BY id");
    // The trigger aborts one kind of statement on users, INSERT for the new entries and UPDATE for
    // the edits. All else in the storage goes on working, so the refusal comes at the write itself
    // and not when the dialog opens.
    QVERIFY(m_file.db().exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON users "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .arg(refused)));
    std::unique_ptr<QDialog> dialog;
    if (company)
        dialog = std::make_unique<CreateEditCompanyDlg>(id == 0, id);
    else
        dialog = std::make_unique<CreateEditGroupDlg>(id == 0, id, 1);
    field<QLineEdit>(dialog.get(), company ? "Название организации" : "Название группы")->setText("Новое");
    DialogWatcher watcher;
    watcher.answerNext(&DialogWatcher::dismiss);
    dialog->show();
    pressOk(dialog.get());
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Не удалось " + said + "."});
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(rows("SELECT * FROM users ORDER BY id"), before);
}

void tst_GroupCompanyDlg::newCompanyGetsItsSchema()
{
    CreateEditCompanyDlg dialog(true, 0);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Создание новой организации"));
    field<QLineEdit>(&dialog, "Название организации")->setText("Стройка");
    field<QLineEdit>(&dialog, "Корневая директория:")->setText("/typed");
    // findChild without a name takes the first check box found. Its state ends up in
    // save_with_exit, the final 1 of the expected row.
    dialog.findChild<QCheckBox*>()->setChecked(true);
    pressOk(&dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const qint64 id = dialog.getInfo().id;
    // A company is stored with type 2 and parent -1. As with a new group, the typed folder is not
    // stored on creation.
    QCOMPARE(rows(QStringLiteral("SELECT type, parent_id, login, ifnull(root, ''), save_with_exit FROM users WHERE id = %1").arg(id)),
             QStringList{"2|-1|Стройка||1"});
    // The list has one entry, so exactly one schema may belong to the new company. It bears the
    // company's name.
    QCOMPARE(rows(QStringLiteral("SELECT name, is_active, use_general FROM schema WHERE id_company = %1").arg(id)),
             QStringList{"Стройка|1|1"});
}

void tst_GroupCompanyDlg::companyRenameReachesLowestSchema_data()
{
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("checkBox");
    QTest::addColumn<QString>("schemas"); // names of schemas 50, 51 and the general one
    QTest::newRow("renamed") << "Beta 2" << false << "Beta 2|second|general";
    QTest::newRow("letter case only") << "BETA" << false << "BETA|second|general";
    // The name stays "Beta", so schema 50 keeps "old" although the two differ: the schema follows
    // a change of name, not every save.
    QTest::newRow("check box only") << "Beta" << true << "old|second|general";
}

void tst_GroupCompanyDlg::companyRenameReachesLowestSchema()
{
    QFETCH(QString, newName);
    QFETCH(bool, checkBox);
    QFETCH(QString, schemas);
    // Schema 51 goes in before 50, so insertion order and id order differ and the lowest id has to
    // be chosen. The general schema has a lower id still, but belongs to company -1 and must keep
    // its name.
    QVERIFY(m_file.db().execAll({"DELETE FROM schema", "INSERT INTO schema (id, name, id_company) VALUES (0, 'general', -1)",
                                 "INSERT INTO schema (id, name, id_company) VALUES (51, 'second', 5)",
                                 "INSERT INTO schema (id, name, id_company) VALUES (50, 'old', 5)"}));
    CreateEditCompanyDlg dialog(false, 5);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Редактирование организации"));
    field<QLineEdit>(&dialog, "Название организации")->setText(newName);
    dialog.findChild<QCheckBox*>()->setChecked(checkBox);
    pressOk(&dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // "id = 0" is 1 for the general schema alone, which puts it last, after 50 and 51.
    QCOMPARE(rows("SELECT name FROM schema ORDER BY id = 0, id").join('|'), schemas);
    QCOMPARE(rows("SELECT login, save_with_exit FROM users WHERE id = 5"),
             QStringList{newName + (checkBox ? "|1" : "|0")});
}

void tst_GroupCompanyDlg::companyWithoutSchemaRenamesNoOther()
{
    // Only the general schema with id 0 is left, so company 5 has none of its own to rename.
    QVERIFY(m_file.db().execAll({"DELETE FROM schema", "INSERT INTO schema (id, name, id_company) VALUES (0, 'general', -1)"}));
    LogCapture log;
    CreateEditCompanyDlg dialog(false, 5);
    field<QLineEdit>(&dialog, "Название организации")->setText("Renamed");
    pressOk(&dialog);
    // The save ends as rejected with one logged error about schema id 0, and the general schema,
    // which really has that id, keeps its name.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(log.errorCount("schema id = 0"), 1);
    QCOMPARE(value("SELECT name FROM schema WHERE id = 0"), QStringLiteral("general"));
}

void tst_GroupCompanyDlg::missingEntryOpensEmpty()
{
    // Capturing starts before the dialogs are built, because the errors are logged while they
    // open.
    LogCapture log;
    CreateEditGroupDlg group(false, 777, -1);
    QCOMPARE(log.errorCount("There is not any group with id 777"), 1);
    QVERIFY(field<QLineEdit>(&group, "Название группы")->text().isEmpty());
    CreateEditCompanyDlg company(false, 778);
    QCOMPARE(log.errorCount("There is not any company with id 778"), 1);
    // Saving it changes no row.
    const QStringList before = rows("SELECT * FROM users ORDER BY id");
    // With a name filled in, the rejection below cannot come from the check for an empty name. It
    // also shows that an edit of an unknown id does not turn into a new group.
    field<QLineEdit>(&group, "Название группы")->setText("x");
    pressOk(&group);
    QCOMPARE(group.result(), int(QDialog::Rejected));
    QCOMPARE(rows("SELECT * FROM users ORDER BY id"), before);
}

void tst_GroupCompanyDlg::rendersOffscreen()
{
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR", QDir::tempPath());
    CreateEditGroupDlg group(false, 2, -1);
    group.show();
    // save() returns false when the picture cannot be written, so the folder has to exist. No
    // pixels are compared; the pictures are for looking at.
    QVERIFY(group.grab().save(folder + QStringLiteral("/groupdlg.png")));
    CreateEditCompanyDlg company(false, 5);
    company.show();
    QVERIFY(company.grab().save(folder + QStringLiteral("/companydlg.png")));
}

QTEST_MAIN(tst_GroupCompanyDlg)
#include "tst_groupcompanydlg.moc"
