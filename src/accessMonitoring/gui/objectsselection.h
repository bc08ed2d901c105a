#pragma once

#include <QDialog>
#include <QList>
#include <QMap>

class JournalFilter;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The journal filter's object picker: a check list that walks the document
// tree folder by folder. The picks of every folder visited are kept;
// "Выбрать" writes them, ids ascending, into the filter.
class ObjectsSelection : public QDialog
{
    Q_OBJECT

public:
    ObjectsSelection(JournalFilter* filter, QWidget* parent = nullptr);

    QListWidget* objectsListW = nullptr;
    QPushButton* savePB = nullptr;
    QPushButton* cancelPB = nullptr;

private slots:
    void slot_on_savePB_clicked();
    void slot_on_cancelPB_clicked();
    void objectsListW_itemDoubleClicked(QListWidgetItem* item);
    void objectsListW_itemChanged(QListWidgetItem* item);

private:
    struct Row
    {
        qint64 id = 0;
        qint64 parentId = 0;
        int kind = 0;
        QString name;
    };

    void buildForm();
    void readFilter();
    void writeFilter();
    void loadFolder(qint64 folderId);
    void fillList(qint64 folderId);

    JournalFilter* m_filter;
    QList<qint64> m_folderStack;
    QMap<qint64, QString> m_selection;
    QList<Row> m_rows;
};
