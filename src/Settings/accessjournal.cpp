#include "Settings/accessjournal.h"

#include "Cache/userscache.h"
#include "Settings/Base/settingsboxes.h"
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
#include <QSignalBlocker>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QTextCodec>
#include <QTextLayout>
#include <QTextStream>
#include <QVBoxLayout>
#include <QtMath>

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
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideRight);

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
// screen: the date shows its day over its time, the address fits its text,
// the user column takes a sixth of the rest and the object column an eighth,
// the event column its longest name within a sixth and a quarter of the rest
// but never less than the widest word of its names, each never less than its
// caption, and the add-info column the remainder. Texts wrap between their
// words, so a column as wide as its widest word shows every word whole.
void AccessJournal::fitColumnsToWidth()
{
    const QFontMetrics text = m_table->fontMetrics();
    const QFontMetrics captions = m_table->horizontalHeader()->fontMetrics();
    // A section keeps the style's header margins beside its caption, and a
    // pixel for the text's fractional width.
    const int captionPadding =
        2 * m_table->horizontalHeader()->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr,
                                                              m_table->horizontalHeader())
        + 1;
    // A caption may take two lines, so a column is never narrower than the
    // longest word of its caption.
    const auto captionWidth = [&](int column) {
        int widest = 0;
        for (const QString& word : m_table->horizontalHeaderItem(column)->text().split(QLatin1Char(' ')))
            widest = qMax(widest, captions.horizontalAdvance(word));
        return widest + captionPadding;
    };
    m_table->setColumnWidth(kDateColumn, qMax(captionWidth(kDateColumn),
                                              columnWidthFor(text.horizontalAdvance(QStringLiteral("0000.00.00")))));
    m_table->setColumnWidth(kIpColumn, qMax(captionWidth(kIpColumn), columnWidthFor(widestText(kIpColumn, true))));
    // Shared as if the vertical scroll bar were shown: the rows come after
    // the first fit, and the bar would then push the columns past the edge.
    const int scrollBar = m_table->verticalScrollBar()->isVisible()
                              ? 0
                              : m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_table);
    const int rest = m_table->viewport()->width() - scrollBar - m_table->columnWidth(kDateColumn)
                     - m_table->columnWidth(kIpColumn);
    m_table->setColumnWidth(kUserColumn, qMax(captionWidth(kUserColumn), rest / 6));
    m_table->setColumnWidth(kObjectColumn, qMax(captionWidth(kObjectColumn), rest / 8));
    const int longestName = columnWidthFor(widestText(kEventColumn, false));
    m_table->setColumnWidth(kEventColumn, qMax(captionWidth(kEventColumn), qBound(rest / 6, longestName, rest / 4)));
    keepWordsWhole(kEventColumn);
    m_table->horizontalHeader()->setMinimumHeight(2 * captions.lineSpacing() + 2 * captionPadding);
    fitRowHeights();
}

// The event names are short phrases read at a glance, and an address is
// read whole: their columns keep each word whole, also for what a later load
// brings (a page opened on an empty journal has them at their captions'
// width), and a row grows to show its whole event name. A column only
// widens, so a width the user gave it stays where it is enough.
void AccessJournal::keepWordsWhole(int column)
{
    const int needed = columnWidthFor(widestText(column, true));
    if (m_table->columnWidth(column) < needed)
        m_table->setColumnWidth(column, needed);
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
    if (m_columnsFitted) {
        keepWordsWhole(kIpColumn);
        keepWordsWhole(kEventColumn);
    }
    fitRowHeights();
    if (!m_search->text().isEmpty())
        slotFind();
}

// A row shows a few lines of its longest text, but always its whole event
// name, measured as the cell paints it: left of the grid line, in lines as
// high as the glyphs. The view's own measure, and the font's line spacing
// (less than that for a font with a negative leading), left names short of
// their last line, which the cell then cut to an ellipsis.
void AccessJournal::fitRowHeights()
{
    m_table->resizeRowsToContents();
    const int fewLines = kMaxRowLines * lineHeight() + 2 * kRowMargin;
    const int nameWidth = m_table->columnWidth(kEventColumn) - cellMargins();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* event = m_table->item(row, kEventColumn);
        const int name = event ? wrappedHeight(event->text(), nameWidth) + 2 * kRowMargin : 0;
        const int height = qMax(name, qMin(m_table->rowHeight(row), fewLines));
        if (m_table->rowHeight(row) != height)
            m_table->setRowHeight(row, height);
    }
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
