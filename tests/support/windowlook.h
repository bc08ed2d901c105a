#pragma once

#include "KevraWidgets/ToolLook/titlefit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTextLayout>
#include <QtMath>
#include <QTreeView>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <QtTest>

// Checks of a window as its user sees it. Fits: its smallest size fits an
// office screen of 1024x768 less a task bar, and it opens inside the free
// area of the screen it is on (at that area's top left when the test's screen
// is smaller than its smallest size). Russian buttons: no word of Latin
// letters on any button (an acronym such as "BIM" aside), Qt's standard ones
// included once installRussianTexts() has run.
namespace WindowLook {

inline const QRect& officeScreen()
{
    static const QRect area(0, 0, 1024, 728);
    return area;
}

inline QString describe(const QWidget* window, const QRect& frame)
{
    return QStringLiteral("%1 (%2) at %3,%4 %5x%6")
        .arg(window->windowTitle(), QString::fromLatin1(window->metaObject()->className()))
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height());
}

inline void verifyFits(const QWidget* window)
{
    QVERIFY(window->screen());
    const QRect available = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
    QVERIFY2(least.boundedTo(officeScreen().size()) == least,
             qPrintable(describe(window, QRect(QPoint(), least)) + QStringLiteral(" is its least size")));
    if (least.boundedTo(available.size()) == least)
        QVERIFY2(available.contains(frame), qPrintable(describe(window, frame)));
    else
        QVERIFY2(frame.topLeft() == available.topLeft(), qPrintable(describe(window, frame)));
}

inline void verifyRussianButtons(const QWidget* window)
{
    static const QRegularExpression english(QStringLiteral("\\b(?:[A-Za-z]*[a-z][A-Za-z]*|OK)\\b"));
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        const QString text = button->text().remove(QLatin1Char('&'));
        QVERIFY2(!english.match(text).hasMatch(), qPrintable(QStringLiteral("button \"%1\"").arg(text)));
    }
}

// The window is as wide as its title needs in a window manager's title bar
// (TitleFit), or as its screen, so the title shows whole there. Needs the
// tools' style installed (installToolStyle()) and the test linked to
// zimtoollook.
inline void verifyWindowTitleWhole(const QWidget* window)
{
    const int needed = TitleFit::neededWidth(window->windowTitle());
    const int room = window->screen() ? window->screen()->availableGeometry().width() : needed;
    QVERIFY2(window->width() >= qMin(needed, room),
             qPrintable(QStringLiteral("\"%1\" is %2 pixels wide, its title needs %3")
                            .arg(window->windowTitle())
                            .arg(window->width())
                            .arg(needed)));
}

// Every shown group box has room for its whole title where it is as wide as
// the title (the style clips the painted title to that room).
inline void verifyWholeTitles(const QWidget* window)
{
    for (const QGroupBox* box : window->findChildren<QGroupBox*>()) {
        if (!box->isVisible() || box->title().isEmpty())
            continue;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (box->isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        const QRect room = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const int needed = box->fontMetrics().size(Qt::TextShowMnemonic, box->title()).width();
        QVERIFY2(room.width() >= qMin(needed, box->width()),
                 qPrintable(QStringLiteral("group box \"%1\" shows %2 of its %3 pixels")
                                .arg(box->title())
                                .arg(room.width())
                                .arg(needed)));
    }
}

// Lets the layouts finish: a size that one layout changes reaches the next
// one out through another posted request.
inline void settle()
{
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Every shown word-wrapped label is as high as its text at its width.
inline void verifyWholeLabels(const QWidget* window)
{
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || !label->wordWrap() || label->text().isEmpty())
            continue;
        const int needed = label->heightForWidth(label->width());
        const QRect shown(label->mapTo(window, QPoint()), label->size());
        QVERIFY2(window->rect().contains(shown), qPrintable(QStringLiteral("label \"%1\" reaches out of its window")
                                                                .arg(label->text())));
        QVERIFY2(label->height() >= needed, qPrintable(QStringLiteral("label \"%1\" is %2 of its %3 pixels high")
                                                           .arg(label->text())
                                                           .arg(label->height())
                                                           .arg(needed)));
    }
}

// A table read at the size it has: no sideways scrolling, and every caption
// whole in its section, wrapped between its words where the header wraps
// and no taller than the header.
inline void verifyReadable(const QAbstractItemView* view, QHeaderView* header)
{
    const QString name = view->accessibleName().isEmpty() ? QString::fromLatin1(view->metaObject()->className())
                                                           : view->accessibleName();
    QVERIFY2(!view->horizontalScrollBar()->isVisible(), qPrintable(name + QStringLiteral(" scrolls sideways")));
    QVERIFY2(header->length() <= view->viewport()->width(), qPrintable(name + QStringLiteral(" is cut on the right")));
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section))
            continue;
        const QAbstractItemModel* model = header->model();
        const QString caption = model->headerData(section, header->orientation()).toString();
        const QVariant alignment = model->headerData(section, header->orientation(), Qt::TextAlignmentRole);
        const int flags = alignment.isValid() ? alignment.toInt() : int(header->defaultAlignment());
        const QVariant font = model->headerData(section, header->orientation(), Qt::FontRole);
        const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : header->font());
        const QRect room(0, 0, header->sectionSize(section) - 2 * margin, header->height() - 2 * margin);
        const QRect needed = metrics.boundingRect(room, flags & Qt::TextWordWrap, caption);
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QStringLiteral("%1: \"%2\" needs %3x%4 in a section of %5x%6")
                                .arg(name, caption)
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(room.width())
                                .arg(room.height())));
    }
}

// The height of a text wrapped between its words at that width, line by
// line as a view's cell lays it out (a line as high as the glyphs, which can
// be more than the font's line spacing).
inline int wrappedHeight(const QFont& font, const QString& text, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return qCeil(height);
}

// Every cell of the table's column shows its text whole: no word wider than
// the room the cell lays it out in (inside the style's text margins, left
// of the grid line), and every wrapped line within the row's height.
inline void verifyWholeWords(const QTableView* table, int column)
{
    const QFontMetrics metrics = table->fontMetrics();
    const int grid = table->showGrid() ? 1 : 0;
    const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    const int width = table->columnWidth(column) - margins - grid;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->isRowHidden(row))
            continue;
        const QString text = table->model()->index(row, column).data().toString();
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            QVERIFY2(metrics.horizontalAdvance(word) <= width,
                     qPrintable(QStringLiteral("\"%1\" of \"%2\" needs %3 px, has %4")
                                    .arg(word, text)
                                    .arg(metrics.horizontalAdvance(word))
                                    .arg(width)));
        }
        const int height = wrappedHeight(table->font(), text, width);
        QVERIFY2(height <= table->rowHeight(row) - grid,
                 qPrintable(QStringLiteral("\"%1\" needs %2 px of height, has %3")
                                .arg(text)
                                .arg(height)
                                .arg(table->rowHeight(row) - grid)));
    }
}

inline void verifyReadable(const QTreeView* tree)
{
    verifyReadable(tree, tree->header());
}

} // namespace WindowLook
