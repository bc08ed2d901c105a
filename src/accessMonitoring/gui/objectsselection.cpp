/*
 * Lets the user tick documents while moving through a folder tree read from the storage database.
 * loadFolder() reads the direct children of one folder into m_rows, and fillList() shows them with
 * the ticks taken from m_selection. Ticks go into m_selection at once, so they outlive the change
 * of folder, and a stack of folder ids leads back up. The filter is read once at the start and
 * written when the user saves.
 */
#include "accessMonitoring/gui/objectsselection.h"

#include "Utils/Sql/dbconnectionholder.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/gui/journalpalette.h"
#include "accessMonitoring/gui/pickerform.h"
#include "accessMonitoring/journalfilter.h"
#include "logging.h"
#include "records/docinfo.h"
#include "zimpath.h"

#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVBoxLayout>

namespace {

// Qt::UserRole itself holds the document id; these two roles add the kind and the parent folder.
const int kKindRole = Qt::UserRole + 1;
const int kParentRole = Qt::UserRole + 2;
// Both values are negative to stay apart from document ids, but they differ in use: -1 is really
// queried as the parent_id of the top level, while -2 marks the "..." row and does not reach the
// database.
const qint64 kUpEntry = -2;
const qint64 kRootFolder = -1;

} // namespace

// readFilter() must come before loadFolder(), because the check boxes are set from m_selection
// while the list is filled.
ObjectsSelection::ObjectsSelection(JournalFilter* filter, QWidget* parent)
    : QDialog(parent)
    , m_filter(filter)
{
    buildForm();
    connect(objectsListW, &QListWidget::itemDoubleClicked, this, &ObjectsSelection::objectsListW_itemDoubleClicked);
    connect(objectsListW, &QListWidget::itemChanged, this, &ObjectsSelection::objectsListW_itemChanged);
    connect(savePB, &QPushButton::clicked, this, &ObjectsSelection::slot_on_savePB_clicked);
    connect(cancelPB, &QPushButton::clicked, this, &ObjectsSelection::slot_on_cancelPB_clicked);
    readFilter();
    loadFolder(kRootFolder);
}

void ObjectsSelection::buildForm()
{
    QVBoxLayout* main = PickerForm::column(this, QStringLiteral("ObjectsSelection"), tr("Выбор объектов доступа"));
    objectsListW = new QListWidget(this);
    objectsListW->setObjectName(QStringLiteral("objectsListW"));
    objectsListW->setPalette(journalListPalette(objectsListW->palette()));
    objectsListW->setAccessibleName(tr("Объекты доступа"));
    main->addWidget(objectsListW);
    PickerForm::addButtons(this, main, &savePB, &cancelPB);
}

void ObjectsSelection::readFilter()
{
    m_selection.clear();
    // Ids and names must match in number; otherwise the picker starts with nothing ticked instead
    // of with nameless entries.
    if (m_filter->objectIds.size() != m_filter->objects.size() || m_filter->objectIds.isEmpty())
        return;
    for (qint64 id : qAsConst(m_filter->objectIds))
        m_selection.insert(id, m_filter->objects.value(id));
}

void ObjectsSelection::writeFilter()
{
    m_filter->objectIds.clear();
    m_filter->objects = m_selection;
    // keys() is taken from the map just stored, so both containers have equal size, as
    // readFilter() demands on the next opening.
    m_filter->objectIds = m_selection.keys();
}

// Conclusions and message files are no access objects of their own.
void ObjectsSelection::loadFolder(qint64 folderId)
{
    m_rows.clear();
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db" << "is null";
        return;
    }
    {
        // The inner block destroys the query before releaseDb() gives back the connection it uses.
        QSqlQuery query(*db);
        query.prepare(QStringLiteral("SELECT id, parent_id, type, name FROM documents "
                                     "WHERE type <> :conclusion AND type <> :messageFile AND parent_id = :parent"));
        query.bindValue(QStringLiteral(":conclusion"), int(DocInfo::Conclusion));
        query.bindValue(QStringLiteral(":messageFile"), int(DocInfo::MessageFile));
        query.bindValue(QStringLiteral(":parent"), folderId);
        // After a failed exec() the query has no rows, so next() returns false at once and the
        // folder is shown as empty.
        if (!query.exec())
            LOG_ERR << DB_ERR << "the documents of a folder cannot be read:" << query.lastError().text();
        while (query.next()) {
            Row row;
            row.id = query.value(0).toLongLong();
            // toLongLong() also yields 0 for a NULL or non-numeric id, so such rows are skipped
            // here too.
            if (row.id == 0) {
                LOG_ERR << "invalid doc id!" << row.id;
                continue;
            }
            row.parentId = query.value(1).toLongLong();
            row.kind = query.value(2).toInt();
            row.name = query.value(3).toString();
            m_rows << row;
        }
    }
    holder.releaseDb(db);
    fillList(folderId);
}

void ObjectsSelection::fillList(qint64 folderId)
{
    // Blocking keeps the rebuild from being taken for user ticks in objectsListW_itemChanged().
    // The earlier state is restored at the end, not simply switched off.
    const bool blocked = objectsListW->blockSignals(true);
    objectsListW->clear();
    if (folderId != kRootFolder) {
        auto* up = new QListWidgetItem(QStringLiteral("..."));
        up->setData(Qt::UserRole, kUpEntry);
        // The "..." row poses as a folder so that a double click on it passes the folder test in
        // the handler.
        up->setData(kKindRole, int(DocInfo::Folder));
        objectsListW->addItem(up);
    }
    for (const Row& row : qAsConst(m_rows)) {
        auto* item = new QListWidgetItem(row.name);
        item->setData(Qt::UserRole, row.id);
        item->setData(kKindRole, row.kind);
        item->setData(kParentRole, row.parentId);
        item->setIcon(AccessMonitoringMgr::docKindIcon(row.kind));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_selection.contains(row.id) ? Qt::Checked : Qt::Unchecked);
        objectsListW->addItem(item);
    }
    if (objectsListW->count() > 0)
        objectsListW->setCurrentRow(0);
    objectsListW->blockSignals(blocked);
}

void ObjectsSelection::objectsListW_itemDoubleClicked(QListWidgetItem* item)
{
    if (!item) {
        LOG_ERR << "item" << "is null";
        return;
    }
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    if (item->data(kKindRole).toInt() != DocInfo::Folder)
        return;
    if (id == kUpEntry) {
        if (!m_folderStack.isEmpty())
            loadFolder(m_folderStack.takeLast());
        return;
    }
    // The entered folder's parent is the folder now on view, so that is what gets pushed. Going
    // from the root into 5 and then 8 stacks -1, 5; "..." first returns to 5, then to -1.
    m_folderStack << item->data(kParentRole).toLongLong();
    loadFolder(id);
}

// Keeps m_selection in step with the check boxes. Inserting an id that is already there just
// replaces its name, so repeated signals for one item do no harm.
void ObjectsSelection::objectsListW_itemChanged(QListWidgetItem* item)
{
    if (!item) {
        LOG_ERR << "item" << "is null";
        return;
    }
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    if (id == kUpEntry)
        return;
    if (item->checkState() == Qt::Checked)
        m_selection.insert(id, item->text());
    else
        m_selection.remove(id);
}

void ObjectsSelection::slot_on_savePB_clicked()
{
    accept();
    writeFilter();
}

void ObjectsSelection::slot_on_cancelPB_clicked()
{
    reject();
}
