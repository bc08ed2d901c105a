#pragma once

#include "Settings/Base/abstractsettingswidget.h"
#include "accessMonitoring/journalfilter.h"

#include <QVector>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The access journal as the administrator reads it: a read-only table of
// the rows the page's filter lets through, coloured by event, searchable,
// exportable to CSV, and the number of days the system keeps.
class AccessJournal : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit AccessJournal(QWidget* parent = nullptr);
    ~AccessJournal() override;

    QString title() const override;

    // Writes the whole table, rows hidden by the search included, to the
    // file (".csv" added unless the name ends in it). False when the file
    // cannot be written; that is logged, and failure (when given) says why.
    // Shows nothing: the "Сохранить" button tells the administrator.
    bool saveCsv(QString fileName, QString* failure = nullptr) const;

    JournalFilter* filter() { return &m_filter; }

public slots:
    void filtr_PB_clicked();
    void saveCsvPB_clicked();
    void slot_on_updatePB_clicked();
    void slotLoadData();
    void slotSettingsChanged();
    void slotFind();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void fitColumnsToWidth();
    int tableWidth() const;
    int addInfoWidth() const;
    int captionPadding() const;
    int captionWidth(int column) const;
    QVector<int> addressColumnWidths() const;
    bool columnsHoldTheirTexts() const;
    int widestText(int column, bool words) const;
    int cellMargins() const;
    int columnWidthFor(int textWidth) const;
    void fitRowHeights();
    int countHeight(const QString& text, int width) const;
    int lineHeight() const;
    int wrappedHeight(const QString& text, int width) const;

    QTableWidget* m_table = nullptr;
    bool m_columnsFitted = false;
    QLineEdit* m_search = nullptr;
    QSpinBox* m_days = nullptr;
    QPushButton* m_filterPB = nullptr;
    QPushButton* m_savePB = nullptr;
    QPushButton* m_updatePB = nullptr;
    JournalFilter m_filter;
};
