// The role dialogs offscreen: the greying rules (never changing the mask),
// the Save button's name check, short stored masks, and the choice of a new
// role's start.
#include "Settings/UserRoles/adduserroledlg.h"
#include "Settings/UserRoles/selectcreatetypedlg.h"

#include "dialogwatcher.h"
#include "records/rightsmask.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Cyrillic is not typeable through QTest's key clicks: the text and the
// signal a user's typing gives.
void typeInto(QLineEdit* edit, const QString& text)
{
    // setText() emits textChanged but not textEdited, so the second signal is sent by hand. The
    // text is appended to what the field already holds.
    edit->setText(edit->text() + text);
    emit edit->textEdited(edit->text());
}

// A right's index is its position in the mask: maskWith({1, 9}) has '1' at positions 1 and 9 and
// keeps the empty mask's character elsewhere. Indexes must lie below the mask's length.
QString maskWith(const QList<int>& rights)
{
    QString mask = RightsMask::emptyMask();
    for (int index : rights)
        mask[index] = QLatin1Char('1');
    return mask;
}

// Finds the caption of the group holding the right, or an empty string for an index in no group.
QString groupOf(int index)
{
    for (const RightsMask::RightGroup& group : RightsMask::rightGroups()) {
        for (const auto& right : group.rights) {
            if (right.first == index)
                return group.caption;
        }
    }
    return QString();
}

// A right as the list displays it, which may differ from the mask: a greyed right can show a tick
// it does not have, or hide one it has.
struct Shown
{
    bool enabled;
    bool ticked;
};

// What the list shows of each right, group by group, while the dialog runs.
QMap<int, Shown> showAll(QWidget* dialog)
{
    QMap<int, Shown> shown;
    auto* tree = dialog->findChild<QTreeWidget*>();
    auto* list = dialog->findChild<QListWidget*>();
    for (int group = 0; group < tree->topLevelItemCount(); ++group) {
        tree->setCurrentItem(tree->topLevelItem(group));
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            shown.insert(item->data(Qt::UserRole).toInt(),
                         {bool(item->flags() & Qt::ItemIsEnabled), item->checkState() == Qt::Checked});
        }
    }
    return shown;
}

// Selects the group of the right and returns its item, or nullptr if the list has none. Selecting
// another group changes what the list holds, so callers ask again after showAll() instead of
// keeping the pointer.
QListWidgetItem* rightItem(QWidget* dialog, int index)
{
    auto* tree = dialog->findChild<QTreeWidget*>();
    auto* list = dialog->findChild<QListWidget*>();
    const QString group = groupOf(index);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        if (tree->topLevelItem(row)->text(0) == group)
            tree->setCurrentItem(tree->topLevelItem(row));
    }
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toInt() == index)
            return list->item(row);
    }
    return nullptr;
}

void press(QWidget* dialog, const QString& text)
{
    DialogWatcher::clickButton(dialog, text);
}

} // namespace

// The exec calls block until the dialog closes. Each test therefore arms a DialogWatcher first;
// its callback works the open dialog, copies what it sees into locals and presses a button, and
// the comparisons mostly follow once exec has returned.
class tst_RoleDialogs : public QObject
{
    Q_OBJECT

private slots:
    void greying_data();
    void greying();
    void tickingGreysWithoutTouchingOtherRights_data();
    void tickingGreysWithoutTouchingOtherRights();
    void rightsAreListedInIndexOrder();
    void saveNeedsANonBlankName_data();
    void saveNeedsANonBlankName();
    void shortStoredMaskOpensPadded();
    void createTypeChoice_data();
    void createTypeChoice();
    void groupCaptionsStayWhole();
    void rendersOffscreen();
};

// Stored masks and what the list shows: greyed rights and their ticks.
void tst_RoleDialogs::greying_data()
{
    QTest::addColumn<QList<int>>("granted");
    QTest::addColumn<QList<int>>("greyed");
    QTest::addColumn<QList<int>>("shownTicked");
    QTest::newRow("none") << QList<int>{} << QList<int>{} << QList<int>{};
    // Right 2 includes right 1: the mask holds 2 alone, yet 1 is shown ticked and cannot be
    // changed.
    QTest::newRow("2 greys 1 ticked") << QList<int>{2} << QList<int>{1} << QList<int>{1, 2};
    QTest::newRow("4 greys 3 ticked") << QList<int>{4} << QList<int>{3} << QList<int>{3, 4};
    QTest::newRow("5 greys 3 and 4 ticked") << QList<int>{5} << QList<int>{3, 4} << QList<int>{3, 4, 5};
    QTest::newRow("7 greys 6 ticked") << QList<int>{7} << QList<int>{6} << QList<int>{6, 7};
    // The opposite case: 6 and 13 are granted, but 15 greys them and shows them without a tick.
    QTest::newRow("15 greys six unticked") << QList<int>{15, 6, 13} << QList<int>{6, 7, 11, 12, 13, 14}
                                           << QList<int>{15};
    // Both rules meet here. 7 still lends its tick to 6, while 7 itself is greyed by 15 and shows
    // none.
    QTest::newRow("15 with 7 ticks 6") << QList<int>{15, 7} << QList<int>{6, 7, 11, 12, 13, 14}
                                       << QList<int>{6, 15};
    QTest::newRow("21 greys 16 to 20") << QList<int>{21, 18} << QList<int>{16, 17, 18, 19, 20} << QList<int>{21};
    QTest::newRow("23 greys 22") << QList<int>{23, 22} << QList<int>{22} << QList<int>{23};
    QTest::newRow("49 greys 48 ticked") << QList<int>{49} << QList<int>{48} << QList<int>{48, 49};
    QList<int> adminGreyed;
    // Right 0 greys everything except itself and the ranges 30 to 47, 50 to 57 and 60 to 63. Of
    // the rights granted in the row below, 31, 46, 61 and 62 lie in those ranges and keep their
    // ticks, while 3, 5, 24 and 59 lose theirs.
    for (int index = 1; index < RightsMask::Length; ++index) {
        if (!(index >= 30 && index <= 47) && !(index >= 50 && index <= 57) && !(index >= 60 && index <= 63))
            adminGreyed << index;
    }
    QTest::newRow("0 greys and clears the rest") << QList<int>{0, 3, 5, 24, 59, 62, 46, 31, 61}
                                                 << adminGreyed << QList<int>{0, 62, 46, 31, 61};
}

void tst_RoleDialogs::greying()
{
    QFETCH(QList<int>, granted);
    QFETCH(QList<int>, greyed);
    QFETCH(QList<int>, shownTicked);
    const QString stored = maskWith(granted);
    QMap<int, Shown> shown;
    AddUserRoleDlg dialog;
    DialogWatcher watcher;
    watcher.answerNext([&](QWidget* window) {
        shown = showAll(window);
        press(window, QStringLiteral("Сохранить"));
    });
    QVERIFY(dialog.execEdit(QStringLiteral("Роль"), stored));
    // Every index must have turned up in some group. Without this check, a missing one would be
    // read as a default entry by the loop below.
    QCOMPARE(shown.size(), RightsMask::Length);
    for (int index = 0; index < RightsMask::Length; ++index) {
        QVERIFY2(shown[index].enabled == !greyed.contains(index), qPrintable(QString::number(index)));
        QVERIFY2(shown[index].ticked == shownTicked.contains(index), qPrintable(QString::number(index)));
    }
    // Saved without a change, the mask comes back as it was, including rights that were shown
    // unticked: greying affects the display only.
    QCOMPARE(dialog.mask(), stored);
}

// Ticks one right by hand; the mask changes at that index only.
void tst_RoleDialogs::tickingGreysWithoutTouchingOtherRights_data()
{
    // The granted rights of a row must not grey anything by themselves, because the test expects
    // every right to be enabled once the tick is taken back. The greyed column may be partial, as
    // it is for right 0.
    QTest::addColumn<QList<int>>("granted");
    QTest::addColumn<int>("tick");
    QTest::addColumn<QList<int>>("greyed");
    QTest::newRow("5") << QList<int>{} << 5 << QList<int>{3, 4};
    QTest::newRow("15 over 6 and 12") << QList<int>{6, 12} << 15 << QList<int>{6, 7, 11, 12, 13, 14};
    QTest::newRow("0") << QList<int>{1} << 0 << QList<int>{1, 2, 3};
}

void tst_RoleDialogs::tickingGreysWithoutTouchingOtherRights()
{
    QFETCH(QList<int>, granted);
    QFETCH(int, tick);
    QFETCH(QList<int>, greyed);
    AddUserRoleDlg dialog;
    DialogWatcher watcher;
    QMap<int, Shown> shown;
    QMap<int, Shown> untickedAgain;
    watcher.answerNext([&](QWidget* window) {
        QListWidgetItem* item = rightItem(window, tick);
        item->setCheckState(Qt::Checked);
        shown = showAll(window);
        // showAll() left another group selected, so the item is looked up again. The right is
        // ticked once more afterwards so that the saved mask contains it.
        rightItem(window, tick)->setCheckState(Qt::Unchecked);
        untickedAgain = showAll(window);
        rightItem(window, tick)->setCheckState(Qt::Checked);
        // A new role starts without a name, and Save stays disabled until there is one.
        typeInto(window->findChild<QLineEdit*>(), QStringLiteral("x"));
        press(window, QStringLiteral("Сохранить"));
    });
    QVERIFY(dialog.execAdd(maskWith(granted)));
    for (int index : greyed)
        QVERIFY2(!shown[index].enabled, qPrintable(QString::number(index)));
    QList<int> expected = granted;
    expected << tick;
    // Ticking 15 over 6 and 12 must give exactly 6, 12 and 15, although 6 and 12 were greyed at
    // the time.
    QCOMPARE(dialog.mask(), maskWith(expected));
    // Freed again, each right shows its own value, not the lent tick.
    for (int index = 0; index < RightsMask::Length; ++index) {
        QVERIFY2(untickedAgain[index].enabled, qPrintable(QString::number(index)));
        QVERIFY2(untickedAgain[index].ticked == granted.contains(index), qPrintable(QString::number(index)));
    }
}

void tst_RoleDialogs::rightsAreListedInIndexOrder()
{
    AddUserRoleDlg dialog;
    DialogWatcher watcher;
    QStringList groups;
    QList<QList<int>> lists;
    watcher.answerNext([&](QWidget* window) {
        auto* tree = window->findChild<QTreeWidget*>();
        auto* list = window->findChild<QListWidget*>();
        // The dialog opens with the first group selected, so the list is filled from the start.
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
        for (int group = 0; group < tree->topLevelItemCount(); ++group) {
            groups << tree->topLevelItem(group)->text(0);
            tree->setCurrentItem(tree->topLevelItem(group));
            QList<int> indexes;
            for (int row = 0; row < list->count(); ++row) {
                indexes << list->item(row)->data(Qt::UserRole).toInt();
                // The tooltip repeats the text, so a right cut off by a narrow list can still be
                // read.
                QCOMPARE(list->item(row)->toolTip(), list->item(row)->text());
            }
            lists << indexes;
        }
        press(window, QStringLiteral("Отмена"));
    });
    // Cancel makes execAdd() return false.
    QVERIFY(!dialog.execAdd(RightsMask::emptyMask()));
    QCOMPARE(groups.size(), 14);
    // Order goes by index inside a group, and a group's indexes need not be consecutive: 48, 49
    // and 58 follow 5 here.
    QCOMPARE(lists.at(0), (QList<int>{0, 1, 2, 3, 4, 5, 48, 49, 58}));
    QCOMPARE(lists.at(1), (QList<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    for (const QList<int>& indexes : lists) {
        QList<int> sorted = indexes;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(indexes, sorted);
    }
}

void tst_RoleDialogs::saveNeedsANonBlankName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blanks") << QStringLiteral("   ") << false;
    // Blanks around a name are allowed; only a name made of nothing else is refused.
    QTest::newRow("name with blanks") << QStringLiteral("  Бухгалтер ") << true;
}

void tst_RoleDialogs::saveNeedsANonBlankName()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    AddUserRoleDlg dialog;
    DialogWatcher watcher;
    // Starts as true, the value that fails the check, so the test cannot pass if the callback
    // never ran.
    bool enabledAtStart = true;
    bool enabledAfter = false;
    watcher.answerNext([&](QWidget* window) {
        QPushButton* save = nullptr;
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Сохранить"))
                save = button;
        }
        enabledAtStart = save->isEnabled();
        typeInto(window->findChild<QLineEdit*>(), typed);
        enabledAfter = save->isEnabled();
        // With Save disabled, Cancel is what closes the dialog. The result of execAdd() therefore
        // has to equal the expected state of the button.
        press(window, enabledAfter ? QStringLiteral("Сохранить") : QStringLiteral("Отмена"));
    });
    QCOMPARE(dialog.execAdd(RightsMask::emptyMask()), enabled);
    QVERIFY(!enabledAtStart);
    QCOMPARE(enabledAfter, enabled);
    if (enabled) {
        // The name is handed back as typed, blanks included: the check on the button does not trim
        // it.
        QCOMPARE(dialog.roleName(), typed);
        QCOMPARE(dialog.mask(), RightsMask::emptyMask());
    }
}

void tst_RoleDialogs::shortStoredMaskOpensPadded()
{
    EditUserRoleDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Редактирование пользовательской роли"));
    DialogWatcher watcher;
    QMap<int, Shown> shown;
    watcher.answerNext([&](QWidget* window) {
        shown = showAll(window);
        press(window, QStringLiteral("Сохранить"));
    });
    // The stored mask has ten characters, with '1' at positions 1 and 9. The positions from 10 on
    // do not exist in it and must read as not granted; saving returns the mask at full length.
    QVERIFY(dialog.execEdit(QStringLiteral("Старая"), QStringLiteral("0100000001")));
    QVERIFY(shown[1].ticked && shown[9].ticked);
    for (int index = 10; index < RightsMask::Length; ++index)
        QVERIFY(!shown[index].ticked);
    QCOMPARE(dialog.mask(), maskWith({1, 9}));
    QCOMPARE(dialog.roleName(), QStringLiteral("Старая"));
}

void tst_RoleDialogs::createTypeChoice_data()
{
    QTest::addColumn<int>("roles");
    QTest::addColumn<bool>("basedOn");
    QTest::addColumn<QString>("startMask");
    QTest::newRow("no roles") << 0 << false << RightsMask::emptyMask();
    QTest::newRow("new from scratch") << 2 << false << RightsMask::emptyMask();
    // The chosen role's mask is passed on as stored, four characters long: this dialog does not
    // pad it.
    QTest::newRow("based on the second") << 2 << true << QStringLiteral("0101");
}

void tst_RoleDialogs::createTypeChoice()
{
    QFETCH(int, roles);
    QFETCH(bool, basedOn);
    QFETCH(QString, startMask);
    QList<QPair<QString, QString>> pairs;
    // The two roles have different masks, so taking the first one by mistake would show in
    // startMask().
    if (roles > 0)
        pairs << qMakePair(QStringLiteral("Первая"), maskWith({1})) << qMakePair(QStringLiteral("Вторая"),
                                                                                QStringLiteral("0101"));
    SelectCreateTypeDlg dialog;
    DialogWatcher watcher;
    watcher.answerNext([&](QWidget* window) {
        QCOMPARE(window->windowTitle(), QStringLiteral("Создание роли..."));
        auto* combo = window->findChild<QComboBox*>();
        QRadioButton* based = nullptr;
        for (QRadioButton* button : window->findChildren<QRadioButton*>()) {
            if (button->text() == QStringLiteral("Создать роль на основе: "))
                based = button;
            else
                QVERIFY(button->isChecked());
        }
        // Without roles there is nothing to base a new one on. The combo box stays disabled until
        // that choice is made, even when it has entries.
        QCOMPARE(based->isEnabled(), roles > 0);
        QVERIFY(!combo->isEnabled());
        QCOMPARE(combo->count(), roles);
        if (basedOn) {
            QTest::mouseClick(based, Qt::LeftButton);
            QVERIFY(combo->isEnabled());
            combo->setCurrentIndex(1);
        }
        press(window, QStringLiteral("Создать"));
    });
    QVERIFY(dialog.execSelect(pairs));
    QCOMPARE(dialog.startMask(), startMask);
}

void tst_RoleDialogs::rendersOffscreen()
{
    EditUserRoleDlg edit;
    DialogWatcher watcher;
    watcher.answerNext([&](QWidget* window) {
        // Called for its side effect: it selects the group of right 15, so the picture shows the
        // greyed rights.
        rightItem(window, 15);
        // A relative name, so the picture lands in the working directory of the run.
        QVERIFY(window->grab().save(QStringLiteral("roledialog.png")));
        press(window, QStringLiteral("Отмена"));
    });
    edit.execEdit(QStringLiteral("Проверяющий"), maskWith({6, 13, 15}));
    SelectCreateTypeDlg select;
    watcher.answerNext([&](QWidget* window) {
        QVERIFY(window->grab().save(QStringLiteral("createtype.png")));
        press(window, QStringLiteral("Отмена"));
    });
    select.execSelect({qMakePair(QStringLiteral("Проверяющий"), RightsMask::emptyMask())});
    QCOMPARE(watcher.unexpected(), 0);
}

// On a screen narrower than the dialog asks for, the rights list gives up
// the width and every group caption still reads whole.
void tst_RoleDialogs::groupCaptionsStayWhole()
{
    AddUserRoleDlg dialog;
    dialog.resize(640, 420);
    dialog.show();
    // The widths are settled once the window is shown, so measuring has to wait for it.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeWidget*>();
    // Item views keep the focus frame margin plus one pixel free on either side of the text. A
    // metric of 2 gives 2 * (2 + 1) = 6 pixels.
    const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* group = tree->topLevelItem(row);
        // What is left for the caption after the indentation. With a viewport 200 pixels wide, an
        // item starting at 20 and margins of 6, a caption may take up to 174.
        const int room = tree->viewport()->width() - tree->visualItemRect(group).left() - margins;
        QVERIFY2(tree->fontMetrics().horizontalAdvance(group->text(0)) <= room, qPrintable(group->text(0)));
    }
}

QTEST_MAIN(tst_RoleDialogs)
#include "tst_roledialogs.moc"
