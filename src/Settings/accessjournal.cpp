#include "Settings/accessjournal.h"

#include "Cache/userscache.h"
#include "Settings/Base/settingsboxes.h"
#include "accessMonitoring/Events/event.h"
#include "accessMonitoring/Events/eventholder.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/gui/logfilter.h"
#include "logging.h"
#include "serversettings.h"
#include "utils.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextCodec>
#include <QTextLayout>
#include <QTextStream>
#include <QVBoxLayout>
#include <QtMath>

#include <climits>

namespace {

const int kMaxDays = 9999;
const int kDateColumn = 0;
const int kUserColumn = 1;
const int kEventColumn = 2;
const int kObjectColumn = 3;
const int kIpColumn = 4;
const int kAddInfoColumn = 5;
const int kMaxRowLines = 3;
const int kRowMargin = 3;

// One CSV field: a quote inside is doubled, so a text holding a quote or
// the separator stays one field for every reader of the format. A text a
// spreadsheet would take for a formula (the journal shows what clients sent,
// a refused login's text among it) is written after an apostrophe, so it
// opens as the text it is.
QString csvField(QString text)
{
    static const QString kFormulaStarts = QStringLiteral("=+-@");
    if (!text.isEmpty() && kFormulaStarts.contains(text.at(0)))
        text.prepend(QLatin1Char('\''));
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Where an address may break onto the next line: an IPv6 address has no
// blank to wrap at, so after a colon (not inside a "::") and before the
// interface of a link-local one ("fe80::1%eth0"). Positions in the text.
QList<int> addressBreaks(const QString& address)
{
    QList<int> breaks;
    for (int i = 1; i < address.size(); ++i) {
        const QChar before = address.at(i - 1);
        const QChar at = address.at(i);
        if ((before == QLatin1Char(':') && at != QLatin1Char(':')) || at == QLatin1Char('%'))
            breaks << i;
    }
    return breaks;
}

// Only the painted text changes; the cell's own text, which the search and
// the CSV read, stays the address.
QString breakableAddress(const QString& address)
{
    static const QChar kBreak(0x200B); // zero width space
    QString text = address;
    const QList<int> breaks = addressBreaks(address);
    for (int i = breaks.size() - 1; i >= 0; --i)
        text.insert(breaks.at(i), kBreak);
    return text;
}

// The narrowest text widths that lay the address out on one line, on at
// most two, and so on up to that many lines. The candidates are the widths
// of its runs between break points, a few dozen for an address; a longer
// text is not one (the journal's addresses are the server's own record of
// its peers) and is measured whole.
QVector<int> addressWidths(const QString& address, int maxLines, const QFontMetrics& text)
{
    // An IPv6 address with the longest interface name.
    const int longestAddress = 64;
    QList<int> breaks = address.size() > longestAddress ? QList<int>() : addressBreaks(address);
    breaks.prepend(0);
    breaks << address.size();
    const int runs = breaks.size() - 1;
    // A line that may break is laid out with the overhang of its last glyph
    // (an "f" reaches past its advance), or its last run goes to a line of
    // its own.
    QVector<QVector<int>> width(runs, QVector<int>(runs + 1));
    for (int from = 0; from < runs; ++from) {
        for (int to = from + 1; to <= runs; ++to)
            width[from][to] = text.horizontalAdvance(address.mid(breaks[from], breaks[to] - breaks[from]))
                              + qMax(0, -text.rightBearing(address.at(breaks[to] - 1)));
    }
    // Each line as long as fits, as the cell breaks it; a run wider than the
    // room does not fit at all.
    const auto linesAt = [&](int room) {
        int count = 0;
        for (int from = 0; from < runs; ++count) {
            if (width[from][from + 1] > room)
                return INT_MAX;
            int to = from + 1;
            while (to < runs && width[from][to + 1] <= room)
                ++to;
            from = to;
        }
        return count;
    };
    QVector<int> least(maxLines + 1, width[0][runs]);
    for (int from = 0; from < runs; ++from) {
        for (int to = from + 1; to <= runs; ++to) {
            const int room = width[from][to];
            const int lines = linesAt(room);
            for (int most = lines; most <= maxLines; ++most)
                least[most] = qMin(least[most], room);
        }
    }
    return least;
}

class AddressDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = breakableAddress(option->text);
    }
};

QString csvFileName(const QString& chosen)
{
    return chosen.endsWith(QLatin1String(".csv")) ? chosen : chosen + QLatin1String(".csv");
}

QString csvLine(const QStringList& texts)
{
    QStringList fields;
    for (const QString& text : texts)
        fields << csvField(text);
    return fields.join(QLatin1Char(';')) + QLatin1Char('\n');
}

} // namespace

AccessJournal::AccessJournal(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    buildForm();
    connect(m_filterPB, &QPushButton::clicked, this, &AccessJournal::filtr_PB_clicked);
    connect(m_savePB, &QPushButton::clicked, this, &AccessJournal::saveCsvPB_clicked);
    connect(m_updatePB, &QPushButton::clicked, this, &AccessJournal::slot_on_updatePB_clicked);
    connect(m_days, &QSpinBox::editingFinished, this, &AccessJournal::slotSettingsChanged);
    connect(m_search, &QLineEdit::textEdited, this, &AccessJournal::slotFind);
}

AccessJournal::~AccessJournal() = default;

void AccessJournal::buildForm()
{
    m_filterPB = new QPushButton(QStringLiteral("Фильтр"), this);
    auto* daysLabel = new QLabel(QStringLiteral("Сколько дней хранить"), this);
    m_days = new QSpinBox(this);
    m_days->setRange(0, kMaxDays);
    m_days->setValue(ServerSettings::getDayCountForAccessHistory());
    daysLabel->setBuddy(m_days);
    m_savePB = new QPushButton(QStringLiteral("Сохранить"), this);
    m_updatePB = new QPushButton(QStringLiteral("Обновить"), this);

    m_table = new QTableWidget(0, 6, this);
    m_table->setAccessibleName(QStringLiteral("Журнал событий"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Дата"), QStringLiteral("Пользователь"),
                                        QStringLiteral("Событие"), QStringLiteral("Объект доступа"),
                                        QStringLiteral("IP адрес"), QStringLiteral("Доп.инфо")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Row numbers say nothing here, and their room goes to the event names.
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The add-info column carries the most text and takes what the others
    // leave (fitColumnsToWidth); every column can be widened by hand.
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(kAddInfoColumn, QHeaderView::Stretch);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignCenter | Qt::Alignment(Qt::TextWordWrap));
    // A caption keeps its font when a search makes a cell of its column the
    // current one: in bold it would be wider than the column fitted to it,
    // and cut at both sides.
    header->setHighlightSections(false);
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setItemDelegateForColumn(kIpColumn, new AddressDelegate(m_table));

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Введите текст для поиска"));
    m_search->setAccessibleName(QStringLiteral("Поиск"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_filterPB);
    buttons->addWidget(daysLabel);
    buttons->addWidget(m_days);
    buttons->addStretch();
    buttons->addWidget(m_savePB);
    buttons->addWidget(m_updatePB);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_table);
    layout->addWidget(m_search);
}

QString AccessJournal::title() const
{
    return QStringLiteral("Журнал событий");
}

// The user texts of the rows come from the users cache, which this process
// fills itself; it is read afresh so that users added since show by name.
void AccessJournal::showEvent(QShowEvent* event)
{
    UsersCache::instance()->init();
    AbstractSettingsWidget::showEvent(event);
    slotLoadData();
    if (!m_columnsFitted) {
        // The first time the table has its real width; later the user's own
        // column widths stay.
        m_table->updateGeometry();
        layout()->activate();
        fitColumnsToWidth();
        m_columnsFitted = true;
    }
}

// Shares the table's width so that nothing scrolls sideways on a 1024-pixel
// screen: the date shows its day over its time, the addresses fit their
// text, on as few lines as leave the add-info column a quarter of the table
// beside the other columns at their least (a whole IPv6 address on one line
// takes a third of the page the settings window gives), but on no more lines
// than a row shows; the user column takes a sixth of the rest and the object
// column an eighth, the event column its longest name within a sixth and a
// quarter of the rest but never less than the widest word of its names, each
// never less than its caption, and the add-info column the remainder. Texts
// wrap between their words, so a column as wide as its widest word shows
// every word whole.
void AccessJournal::fitColumnsToWidth()
{
    const QFontMetrics text = m_table->fontMetrics();
    m_table->setColumnWidth(kDateColumn, qMax(captionWidth(kDateColumn),
                                              columnWidthFor(text.horizontalAdvance(QStringLiteral("0000.00.00")))));
    const int table = tableWidth();
    const int eventLeast = qMax(captionWidth(kEventColumn), columnWidthFor(widestText(kEventColumn, true)));
    const int othersLeast =
        m_table->columnWidth(kDateColumn) + captionWidth(kUserColumn) + captionWidth(kObjectColumn) + eventLeast;
    const QVector<int> addressWidths = addressColumnWidths();
    int lines = 1;
    while (lines < kMaxRowLines && table - othersLeast - addressWidths[lines] < table / 4)
        ++lines;
    const int address = addressWidths[lines];
    m_table->setColumnWidth(kIpColumn, address);
    const int rest = table - m_table->columnWidth(kDateColumn) - address;
    m_table->setColumnWidth(kUserColumn, qMax(captionWidth(kUserColumn), rest / 6));
    m_table->setColumnWidth(kObjectColumn, qMax(captionWidth(kObjectColumn), rest / 8));
    const int longestName = columnWidthFor(widestText(kEventColumn, false));
    m_table->setColumnWidth(kEventColumn, qMax(eventLeast, qBound(rest / 6, longestName, rest / 4)));
    const QFontMetrics captions = m_table->horizontalHeader()->fontMetrics();
    m_table->horizontalHeader()->setMinimumHeight(2 * captions.lineSpacing() + 2 * captionPadding());
    fitRowHeights();
}

// Shared as if the vertical scroll bar were shown: the rows come after the
// first fit, and the bar would then push the columns past the edge.
int AccessJournal::tableWidth() const
{
    const int scrollBar = m_table->verticalScrollBar()->isVisible()
                              ? 0
                              : m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_table);
    return m_table->viewport()->width() - scrollBar;
}

// What the add-info column is given once the header lays its sections out
// anew, which comes after the rows are measured: what the others leave.
int AccessJournal::addInfoWidth() const
{
    int others = 0;
    for (int column = 0; column < kAddInfoColumn; ++column)
        others += m_table->columnWidth(column);
    return qMax(m_table->horizontalHeader()->minimumSectionSize(), tableWidth() - others);
}

// A section keeps the style's header margins beside its caption, and a pixel
// for the text's fractional width.
int AccessJournal::captionPadding() const
{
    const QHeaderView* header = m_table->horizontalHeader();
    return 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 1;
}

// A caption may take two lines, so a column is never narrower than the
// longest word of its caption.
int AccessJournal::captionWidth(int column) const
{
    const QFontMetrics captions = m_table->horizontalHeader()->fontMetrics();
    int widest = 0;
    for (const QString& word : m_table->horizontalHeaderItem(column)->text().split(QLatin1Char(' ')))
        widest = qMax(widest, captions.horizontalAdvance(word));
    return widest + captionPadding();
}

// The narrowest address column that shows every address whole on one line,
// on at most two, and so on up to the lines a row shows (indexed by lines).
QVector<int> AccessJournal::addressColumnWidths() const
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QFontMetrics text = m_table->fontMetrics();
    // Measured once each: most rows share a few addresses.
    QSet<QString> addresses;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (const QTableWidgetItem* item = m_table->item(row, kIpColumn)) {
            for (const QString& address : item->text().split(blanks, Qt::SkipEmptyParts))
                addresses.insert(address);
        }
    }
    QVector<int> widest(kMaxRowLines + 1, 0);
    for (const QString& address : qAsConst(addresses)) {
        const QVector<int> widths = addressWidths(address, kMaxRowLines, text);
        for (int lines = 1; lines <= kMaxRowLines; ++lines)
            widest[lines] = qMax(widest[lines], widths[lines]);
    }
    for (int& width : widest)
        width = qMax(captionWidth(kIpColumn), columnWidthFor(width));
    return widest;
}

// What a load brings is shown whole in the widths the page has (a width the
// user gave a column stays where it is enough): every word of the event
// names, and every address on the lines a row shows. Where a column is short of
// that, the columns are shared anew, so that widening one never pushes the
// add-info column past the page's edge.
bool AccessJournal::columnsHoldTheirTexts() const
{
    return m_table->columnWidth(kEventColumn) >= columnWidthFor(widestText(kEventColumn, true))
           && m_table->columnWidth(kIpColumn) >= addressColumnWidths()[kMaxRowLines];
}

// The widest text of a column's cells on one line, or the widest of their
// words.
int AccessJournal::widestText(int column, bool words) const
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QFontMetrics text = m_table->fontMetrics();
    int widest = 0;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* item = m_table->item(row, column);
        if (!item)
            continue;
        const QStringList pieces =
            words ? item->text().split(blanks, Qt::SkipEmptyParts) : QStringList{item->text().trimmed()};
        for (const QString& piece : pieces)
            widest = qMax(widest, text.horizontalAdvance(piece));
    }
    return widest;
}

// As a cell lays its text out: inside the style's text margins and left of
// the grid line.
int AccessJournal::cellMargins() const
{
    return 2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1)
           + (m_table->showGrid() ? 1 : 0);
}

// The column that gives a text of that width its room, with a pixel for the
// text's fractional width.
int AccessJournal::columnWidthFor(int textWidth) const
{
    return textWidth + cellMargins() + 1;
}

void AccessJournal::slotLoadData()
{
    m_table->clearContents();
    m_table->setRowCount(0);
    const QList<AccessHistoryRecord> records = AccessMonitoringMgr::getJournalRecords(m_filter);
    EventHolder* holder = EventHolder::instance();
    int row = 0;
    for (const AccessHistoryRecord& record : records) {
        holder->setRecord(record);
        if (!holder->isValid())
            continue;
        bool skip = false;
        const QString user = holder->getUser(&skip);
        if (skip)
            continue;
        m_table->insertRow(row);
        const QStringList texts{holder->getDate(),         user,           holder->getEventName(),
                                holder->getAccessObject(), holder->getIp(), holder->getAddInfoForTable()};
        const QBrush colour(holder->getColor(), Qt::SolidPattern);
        for (int column = 0; column < texts.size(); ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setForeground(colour);
            // A row shows a few lines at most; the whole text is here.
            item->setToolTip(texts[column]);
            m_table->setItem(row, column, item);
        }
        ++row;
    }
    if (m_columnsFitted && !columnsHoldTheirTexts())
        fitColumnsToWidth();
    fitRowHeights();
    if (!m_search->text().isEmpty())
        slotFind();
}

// A row shows a few lines of its longest text, but always its whole event
// name and the whole count of a paced row, measured as the cell paints it:
// left of the grid line, in lines as high as the glyphs. The view's own
// measure, and the font's line spacing (less than that for a font with a
// negative leading), left names short of their last line, which the cell
// then cut to an ellipsis.
void AccessJournal::fitRowHeights()
{
    m_table->resizeRowsToContents();
    const int fewLines = kMaxRowLines * lineHeight() + 2 * kRowMargin;
    const int nameWidth = m_table->columnWidth(kEventColumn) - cellMargins();
    const int infoWidth = addInfoWidth() - cellMargins();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* event = m_table->item(row, kEventColumn);
        const int name = event ? wrappedHeight(event->text(), nameWidth) + 2 * kRowMargin : 0;
        const QTableWidgetItem* info = m_table->item(row, kAddInfoColumn);
        const int count = info ? countHeight(info->text(), infoWidth) + 2 * kRowMargin : 0;
        const int height = qMax(qMax(name, count), qMin(m_table->rowHeight(row), fewLines));
        if (m_table->rowHeight(row) != height)
            m_table->setRowHeight(row, height);
    }
}

// The height of a paced row's add-info text down to its count, the lines
// before it included (a refused login's reason), and a line after it when
// more follows (0 for a row without one): the cell elides its last visible
// line when text follows it, and the count is what such a row is read for.
int AccessJournal::countHeight(const QString& text, int width) const
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int at = 0; at < lines.size(); ++at) {
        if (!Event::isCount(lines.at(at)))
            continue;
        const int shown = wrappedHeight(lines.mid(0, at + 1).join(QLatin1Char('\n')), width);
        return shown + (at + 1 < lines.size() ? lineHeight() : 0);
    }
    return 0;
}

// A painted line is as high as the font's glyphs, which for some fonts (a
// negative leading) is more than the font's line spacing.
int AccessJournal::lineHeight() const
{
    const QFontMetrics text = m_table->fontMetrics();
    return qMax(text.lineSpacing(), text.height());
}

// The height of the text wrapped between its words at that width, line by
// line as a cell lays it out.
int AccessJournal::wrappedHeight(const QString& text, int width) const
{
    QTextLayout layout(text, m_table->font());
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

void AccessJournal::slot_on_updatePB_clicked()
{
    m_updatePB->setEnabled(false);
    slotLoadData();
    m_updatePB->setEnabled(true);
}

void AccessJournal::filtr_PB_clicked()
{
    LogFilter dialog(&m_filter);
    if (dialog.exec() == QDialog::Accepted)
        slot_on_updatePB_clicked();
}

void AccessJournal::slotFind()
{
    AccessMonitoringMgr::findInTable(m_table, m_search);
}

// Written once the administrator has finished editing, so stepping through
// the values writes nothing on the way; 0 keeps no journal at all, so it is
// asked for.
void AccessJournal::slotSettingsChanged()
{
    // The box takes the focus, which ends the field's editing once more.
    const QSignalBlocker blocker(m_days);
    const int stored = ServerSettings::getDayCountForAccessHistory();
    const int days = m_days->value();
    if (days == stored)
        return;
    if (days == 0
        && QMessageBox::question(this, QStringLiteral("Внимание"),
                                 QStringLiteral("При значении 0 журнал событий не хранится: при следующей "
                                                "загрузке он будет очищен полностью. Продолжить?"),
                                 QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes) {
        m_days->setValue(stored);
        return;
    }
    if (!ServerSettings::setDayCountForAccessHistory(days)) {
        m_days->setValue(stored);
        SettingsBoxes::showSaveFailure(this);
    }
}

// A file that was not written is said at once: the file dialog closes the
// same way after a good save and after a failed one.
void AccessJournal::saveCsvPB_clicked()
{
    const QString title = QStringLiteral("Сохранение журнала событий");
    const QString fileName = QFileDialog::getSaveFileName(
        nullptr, title, Utils::toValidFileName(QStringLiteral("Журнал событий")), QStringLiteral("*.csv"));
    QString failure;
    if (fileName.isEmpty() || saveCsv(fileName, &failure))
        return;
    Utils::showFailure(this, title,
                       QStringLiteral("Не удалось сохранить журнал событий в файл %1")
                           .arg(QDir::toNativeSeparators(csvFileName(fileName))),
                       failure);
}

// Replaced whole or not at all: a failed write leaves an earlier file as it
// was.
bool AccessJournal::saveCsv(QString fileName, QString* failure) const
{
    fileName = csvFileName(fileName);
    QSaveFile file(fileName);
    const auto fail = [&](const char* what) {
        LOG_ERR << FS_ERR << what << fileName;
        if (failure)
            *failure = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail("cannot open ");
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForName("CP1251"));
    out.setGenerateByteOrderMark(false);

    QStringList header{QStringLiteral(" ")};
    for (int column = 0; column < m_table->columnCount(); ++column)
        header << m_table->horizontalHeaderItem(column)->text();
    out << csvLine(header);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QStringList texts{m_table->model()->headerData(row, Qt::Vertical).toString()};
        for (int column = 0; column < m_table->columnCount(); ++column) {
            const QTableWidgetItem* item = m_table->item(row, column);
            texts << (item ? item->text() : QString());
        }
        out << csvLine(texts);
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        return fail("cannot write ");
    return true;
}
