// The root permissions page offscreen: the coupling of the three boxes, the
// masks it loads and stores in doc_permissions, and the request it hands to
// an injected sender only after the rows were written.
#include "Settings/RootPerms/othersettingswidget.h"
#include "Settings/RootPerms/permswidget.h"

#include "dialogwatcher.h"
#include "storagedbfile.h"

#include <QCheckBox>
#include <QDomDocument>
#include <QGroupBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Matches the whole caption and returns the first hit, or null when no box has that text. Callers
// use the result unchecked, so a caption changed in the widget has to be changed here and in the
// data rows too.
QCheckBox* box(QWidget* perms, const QString& text)
{
    for (QCheckBox* candidate : perms->findChildren<QCheckBox*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Gives one character per box in the fixed order read, read-write, full. A mask of 3 therefore
// reads "xx-" and a mask of 7 reads "xxx".
QString ticks(QWidget* perms)
{
    QString shown;
    for (const QString& text : {"Чтение", "Чтение и запись", "Полный доступ"})
        shown += box(perms, text)->isChecked() ? QLatin1Char('x') : QLatin1Char('-');
    return shown;
}

// The page has one PermsWidget for everybody and one for the author, told apart only by the title
// of the group box around them.
PermsWidget* permsIn(QWidget& page, const QString& title)
{
    for (QGroupBox* group : page.findChildren<QGroupBox*>()) {
        if (group->title() == title)
            return group->findChild<PermsWidget*>();
    }
    return nullptr;
}

} // namespace

class tst_OtherSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void coupling_data();
    void coupling();
    void storedMaskLoadsAndSavesCoupled_data();
    void storedMaskLoadsAndSavesCoupled();
    void missingRowsStillSendTheMasks();
    void failedWriteSendsNothing();
    void rendersOffscreen();

private:
    std::unique_ptr<OtherSettingsWidget> makePage();
    StorageSchemaTestDb& db() { return m_file.db(); }
    // Everybody's row has user_id -1 and sorts before the author's, which has 0, so the result
    // reads like "-1|7 0|3". With no rows it is empty and equals QString().
    QString rootRows()
    {
        return db().rows("SELECT user_id, perm_mask FROM doc_permissions WHERE doc_id=-1 ORDER BY user_id").join(' ');
    }

    StorageDbFile m_file;
    // Requests in the order the page sent them, filled by the sender that makePage() installs.
    QStringList m_requests;
};

void tst_OtherSettingsWidget::initTestCase()
{
    QVERIFY(m_file.build());
}

// Runs before each data row as well as each plain test. The fresh file keeps a dropped table or
// deleted rows from reaching the next test, and the list is cleared because one test object serves
// them all.
void tst_OtherSettingsWidget::init()
{
    QVERIFY(m_file.renew());
    m_requests.clear();
}

void tst_OtherSettingsWidget::cleanup()
{
    m_file.remove();
}

// The page has loaded its masks by the time this returns, so a test has to prepare the rows first.
// The sender only records the request and reports success; it captures this, so a page must not
// outlive the test object.
std::unique_ptr<OtherSettingsWidget> tst_OtherSettingsWidget::makePage()
{
    auto page = std::make_unique<OtherSettingsWidget>();
    page->setRequestSender([this](const QString& request) {
        m_requests << request;
        return true;
    });
    return page;
}

// Starting from a mask, one box clicked: the boxes shown and the mask.
void tst_OtherSettingsWidget::coupling_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("mask");
    // The bits are 1 for read, 2 for read-write and 4 for full, and a higher right brings the
    // lower ones with it: ticking full from 0 gives 1 + 2 + 4 = 7.
    QTest::newRow("full checks all") << 0 << "Полный доступ" << "xxx" << 7;
    QTest::newRow("read-write checks read") << 0 << "Чтение и запись" << "xx-" << 3;
    QTest::newRow("read alone") << 0 << "Чтение" << "x--" << 1;
    // Clearing works the other way round: a right that goes takes the higher ones along. Without
    // read nothing is left, while clearing read-write from 7 drops 2 and 4 and leaves 1.
    QTest::newRow("clearing read clears all") << 7 << "Чтение" << "---" << 0;
    QTest::newRow("clearing read-write keeps read") << 7 << "Чтение и запись" << "x--" << 1;
    QTest::newRow("clearing full keeps the rest") << 7 << "Полный доступ" << "xx-" << 3;
    // An empty click means that setMask() alone has to complete the mask. 5 is 4 + 1 and lacks the
    // 2, yet it must come out as 7.
    QTest::newRow("stored 4 shows all") << 4 << QString() << "xxx" << 7;
    QTest::newRow("stored 2 shows two") << 2 << QString() << "xx-" << 3;
    QTest::newRow("stored 5 shows all") << 5 << QString() << "xxx" << 7;
}

void tst_OtherSettingsWidget::coupling()
{
    QFETCH(int, start);
    QFETCH(QString, click);
    QFETCH(QString, shown);
    QFETCH(int, mask);
    PermsWidget perms;
    perms.setMask(start);
    // The click goes near the top left corner, where the indicator is, because the centre of a
    // wide check box can lie outside the part that reacts to the mouse.
    if (!click.isEmpty())
        QTest::mouseClick(box(&perms, click), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(ticks(&perms), shown);
    QCOMPARE(perms.mask(), mask);
}

void tst_OtherSettingsWidget::storedMaskLoadsAndSavesCoupled_data()
{
    QTest::addColumn<int>("everybody");
    QTest::addColumn<int>("author");
    QTest::addColumn<QString>("shownAll");
    QTest::addColumn<QString>("stored");
    // The stored column holds the completed masks, not the loaded ones: everybody's 4 is saved as
    // 7 and the author's 2 as 3.
    QTest::newRow("4 and 2") << 4 << 2 << "xxx" << "-1|7 0|3";
    QTest::newRow("2 and 0") << 2 << 0 << "xx-" << "-1|3 0|0";
    QTest::newRow("1 and 7") << 1 << 7 << "x--" << "-1|1 0|7";
}

void tst_OtherSettingsWidget::storedMaskLoadsAndSavesCoupled()
{
    QFETCH(int, everybody);
    QFETCH(int, author);
    QFETCH(QString, shownAll);
    QFETCH(QString, stored);
    QVERIFY(db().exec(QStringLiteral("UPDATE doc_permissions SET perm_mask=%1 WHERE doc_id=-1 AND user_id=-1")
                          .arg(everybody)));
    QVERIFY(db().exec(QStringLiteral("UPDATE doc_permissions SET perm_mask=%1 WHERE doc_id=-1 AND user_id=0")
                          .arg(author)));
    auto page = makePage();
    QCOMPARE(page->title(), QStringLiteral("Правила добавления документов"));
    QCOMPARE(ticks(permsIn(*page, "Все")), shownAll);
    // Loading the masks must not send anything; the request belongs to the save button alone.
    QVERIFY(m_requests.isEmpty());
    page->findChild<QPushButton*>()->click();
    QCOMPARE(rootRows(), stored);
    QCOMPARE(m_requests.size(), 1);
    QDomDocument request;
    QVERIFY(request.setContent(m_requests.first()));
    QCOMPARE(request.documentElement().tagName(), QStringLiteral("command::set_root_perms"));
    // Splitting "-1|7 0|3" at the space gives "-1|7" and "0|3", and section 1 of each is the mask,
    // 7 and 3. The request has to carry the same completed masks as the rows.
    const QStringList masks = stored.split(' ');
    QCOMPARE(request.documentElement().attribute("all_mask"), masks.at(0).section('|', 1));
    QCOMPARE(request.documentElement().attribute("owner_mask"), masks.at(1).section('|', 1));
}

// Missing rows load as mask 0. Saving does not create them and does not count their absence as a
// failure, so the request still goes out with what the boxes show: 0 for everybody and 3 for the
// author after the click on read-write.
void tst_OtherSettingsWidget::missingRowsStillSendTheMasks()
{
    QVERIFY(db().exec("DELETE FROM doc_permissions WHERE doc_id=-1"));
    auto page = makePage();
    QCOMPARE(ticks(permsIn(*page, "Все")), QStringLiteral("---"));
    QCOMPARE(ticks(permsIn(*page, "Автор")), QStringLiteral("---"));
    QTest::mouseClick(box(permsIn(*page, "Автор"), "Чтение и запись"), Qt::LeftButton, {}, QPoint(5, 5));
    page->findChild<QPushButton*>()->click();
    QCOMPARE(rootRows(), QString());
    QCOMPARE(m_requests.size(), 1);
    QVERIFY(m_requests.first().contains("all_mask=\"0\""));
    QVERIFY(m_requests.first().contains("owner_mask=\"3\""));
}

void tst_OtherSettingsWidget::failedWriteSendsNothing()
{
    auto page = makePage();
    // Dropped only after the page was built, so loading succeeds and the write is what fails.
    QVERIFY(db().exec("DROP TABLE doc_permissions"));
    DialogWatcher watcher;
    watcher.answerNext(&DialogWatcher::dismiss);
    page->findChild<QPushButton*>()->click();
    QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Не удалось сохранить права доступа к корневой папке."});
    QVERIFY(m_requests.isEmpty());
}

void tst_OtherSettingsWidget::rendersOffscreen()
{
    // grab() paints a widget that was never shown, so no show() is needed. Saving fails if the
    // target folder does not exist.
    auto page = makePage();
    page->resize(520, 260);
    QVERIFY(page->grab().save(qEnvironmentVariable("ZIM_TEST_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/rootperms.png")));
}

QTEST_MAIN(tst_OtherSettingsWidget)
#include "tst_othersettingswidget.moc"
