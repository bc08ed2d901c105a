// Group-box titles under the tools' style: each is given at least the width
// its text takes when painted (the text is clipped to it), keeps the edge it
// is aligned to, and stays inside its box. Window titles: every window and
// box with a title bar is as wide as its title in a bold title-bar font plus
// the frame's reserve, however it sizes itself; other windows are left as
// they are.
#include "KevraWidgets/ToolLook/titlefit.h"
#include "KevraWidgets/ToolLook/toolstyle.h"

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Maker = std::function<QWidget*()>;
using Step = std::function<void(QWidget*)>;

// Much wider than the one-word label in smallDialog(), so the dialog's natural size falls short of
// the title.
const QString kLoginTitle = QStringLiteral("Проверка учетной записи администратора");

// The dialog has no parent, so the caller owns it; the layout and the label belong to the dialog.
QDialog* smallDialog(const QString& title, Qt::WindowFlags flags = {})
{
    auto* dialog = new QDialog(nullptr, flags);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Логин"), dialog));
    dialog->setWindowTitle(title);
    return dialog;
}

// The width the title needs, from the definition: its text in the bold
// title-bar font and the frame's reserve.
int titleWidth(const QString& title)
{
    // Gives the font registered for that widget class, or the application's default font if there
    // is none.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + TitleFit::kFrameReserve;
}

} // namespace

// Lets the test table hold these functions in QVariant columns. The macro has to stand outside any
// namespace and before the first addColumn() that uses the type.
Q_DECLARE_METATYPE(Maker)
Q_DECLARE_METATYPE(Step)

class tst_ToolStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void titleRoom_data();
    void titleRoom();
    void windowTitleWhole_data();
    void windowTitleWhole();
};

void tst_ToolStyle::initTestCase()
{
    // Application-wide, and needed by windowTitleWhole(), whose windows set no style of their own.
    installToolStyle();
}

void tst_ToolStyle::titleRoom_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<int>("boxWidth");
    const int left = Qt::AlignLeft;
    QTest::newRow("connection page") << "Настройки подключения" << left << false << 600;
    QTest::newRow("description") << "Описание" << left << false << 600;
    QTest::newRow("with a mnemonic") << "&Резервное копирование" << left << false << 600;
    QTest::newRow("checkable") << "Отправлять уведомления" << left << true << 600;
    QTest::newRow("right") << "Настройки подключения" << int(Qt::AlignRight) << false << 600;
    QTest::newRow("centred") << "Настройки подключения" << int(Qt::AlignHCenter) << false << 600;
    // Meant for the early return in titleRoom(), where the title has no room to grow.
    QTest::newRow("box narrower than its title") << "Настройки подключения" << left << false << 120;
}

void tst_ToolStyle::titleRoom()
{
    QFETCH(QString, title);
    QFETCH(int, alignment);
    QFETCH(bool, checkable);
    QFETCH(int, boxWidth);
    // A second Fusion instance without the tools' style around it gives the rectangles to compare
    // against.
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("fusion")));
    // Declared before the box so that it outlives it: setStyle() does not hand over ownership.
    ToolStyle style(QStyleFactory::create(QStringLiteral("fusion")));
    QGroupBox box(title);
    box.setAlignment(Qt::Alignment(alignment));
    box.setCheckable(checkable);
    box.setStyle(&style);
    box.resize(boxWidth, 200);

    QStyleOptionGroupBox option;
    // Fills in the rectangle, font metrics and state, but nothing particular to a group box. The
    // title, alignment and sub-controls are therefore set by hand below.
    option.initFrom(&box);
    option.text = title;
    option.textAlignment = box.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    // The check box takes room beside the title, so the style has to know of it to place the
    // label.
    if (checkable)
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect label = style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    const QRect before = plain->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    // With TextShowMnemonic the ampersand of "&Резервное копирование" takes no width, as when the
    // title is painted.
    const int painted = box.fontMetrics().size(Qt::TextShowMnemonic, title).width();

    // A box narrower than its title keeps what the style gives it.
    if (before.width() >= box.width()) {
        QCOMPARE(label, before);
        return;
    }
    QVERIFY(box.rect().contains(label));
    // The title gets its painted width, but never less than Fusion gives and never more than the
    // box. With 130 from Fusion and a 600 px box, a painted width of 140 gives 140, 120 gives 130
    // and 700 gives 600. The early return above keeps the lower bound below the upper one, as
    // qBound needs.
    QCOMPARE(label.width(), qBound(before.width(), painted, box.width()));
    QCOMPARE(label.top(), before.top());
    QCOMPARE(label.height(), before.height());
    // The aligned edge is checked only if the label grew and still fits with room to spare. A
    // label as wide as the box has both edges fixed by the box instead.
    if (label.width() > before.width() && label.width() < box.width()) {
        if (alignment == Qt::AlignRight)
            QCOMPARE(label.right(), before.right());
        else if (alignment == Qt::AlignLeft)
            QCOMPARE(label.left(), before.left());
        else
            QVERIFY(qAbs(label.center().x() - before.center().x()) <= 1);
    }
}

void tst_ToolStyle::windowTitleWhole_data()
{
    QTest::addColumn<Maker>("make");
    QTest::addColumn<Step>("afterShow");
    QTest::addColumn<bool>("titleBar");
    // For the windows that are checked just as they first appear.
    const Step nothing = [](QWidget*) {};
    QTest::newRow("dialog narrower than its title") << Maker([] { return smallDialog(kLoginTitle); }) << nothing
                                                    << true;
    // A message box fixes its own size when it shows and when its text
    // changes.
    QTest::newRow("message box") << Maker([] {
        return new QMessageBox(QMessageBox::Information, QStringLiteral("Мониторинг доступа"),
                               QStringLiteral("Нет данных"), QMessageBox::Ok);
    }) << nothing << true;
    // The new text makes the shown box work out its size again, which must not undo the width its
    // title needs.
    QTest::newRow("message box, text changed") << Maker([] {
        return new QMessageBox(QMessageBox::Critical, QStringLiteral("Восстановление резервных копий СЭД"),
                               QStringLiteral("Нет данных"), QMessageBox::Ok);
    }) << Step([](QWidget* box) { static_cast<QMessageBox*>(box)->setText(QStringLiteral("Нет")); }) << true;
    QTest::newRow("progress dialog") << Maker([] {
        // A null button text leaves out the cancel button, and the range 0 to 0 gives a busy bar.
        // The constructor takes no window title, so it is set separately.
        auto* progress = new QProgressDialog(QStringLiteral("Подождите"), QString(), 0, 0);
        progress->setWindowTitle(QStringLiteral("Восстановление резервных копий СЭД"));
        return progress;
    }) << nothing << true;
    // Opens with a short title, so the width has to follow the title change and not only the show
    // event.
    QTest::newRow("title lengthened while shown") << Maker([] { return smallDialog(QStringLiteral("Вход")); })
                                                  << Step([](QWidget* window) { window->setWindowTitle(kLoginTitle); })
                                                  << true;
    // The long title is kept on purpose: a window without a title bar must stay narrower than it.
    QTest::newRow("frameless window") << Maker([] { return smallDialog(kLoginTitle, Qt::FramelessWindowHint); })
                                      << nothing << false;
    QTest::newRow("tool tip window") << Maker([] { return smallDialog(kLoginTitle, Qt::ToolTip); }) << nothing
                                     << false;
}

void tst_ToolStyle::windowTitleWhole()
{
    QFETCH(Maker, make);
    QFETCH(Step, afterShow);
    QFETCH(bool, titleBar);
    // Takes over the window from the maker, which returns it without a parent.
    const std::unique_ptr<QWidget> window(make());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    afterShow(window.get());
    // Measured after the step, since the step may have changed the title.
    const int needed = titleWidth(window->windowTitle());
    // A title wider than the screen could not be shown whole, and the checks below would then say
    // nothing about the style.
    QVERIFY2(needed < window->screen()->availableGeometry().width(), "the test's screen is too small");
    const QString shown = QStringLiteral("\"%1\": %2 px, minimum %3, needs %4")
                              .arg(window->windowTitle())
                              .arg(window->width())
                              .arg(window->minimumWidth())
                              .arg(needed);
    if (titleBar) {
        // The minimum is checked as well as the width, so that the window cannot be made narrower
        // than its title later.
        QVERIFY2(window->width() >= needed && window->minimumWidth() >= needed, qPrintable(shown));
    } else {
        // Shows that the window was left at its natural width and not widened for a title nobody
        // sees.
        QVERIFY2(window->width() < needed, qPrintable(shown));
    }
}

QTEST_MAIN(tst_ToolStyle)
#include "tst_toolstyle.moc"
