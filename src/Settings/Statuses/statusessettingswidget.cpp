/*
 * Lets the user pick a status schema in a combo box and edit its statuses in a tree. Row 0 is
 * treated as the general schema, and every other row as a company's, which may follow the general
 * one and is then locked against editing. Each row carries its schema id and stored flag as item
 * data, and slotCompanyComboChanged derives the state of all controls from these. Signals are
 * blocked wherever the code itself changes the combo box or the flag after the connections are
 * made, so that showing a state is not taken for a user's choice.
 */
#include "Settings/Statuses/statusessettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/Statuses/statusestree.h"
#include "Utils/Sql/sqlmgr.h"
#include "documentStatus/gui/statusrelationtable.h"
#include "documentStatus/statusmgr.h"
#include "holidays/fixedweekdaysmodel.h"
#include "holidays/gui/holidaysselectorwidget.h"
#include "holidays/holidayexceptionmodel.h"
#include "holidays/holidayexceptionset.h"
#include "logging.h"
#include "zimpath.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Item data of the schema box: the id to pass to StatusMgr, and the use_general flag as last
// stored, which is also what a failed save goes back to.
const int kSchemaIdRole = Qt::UserRole;
const int kUseGeneralRole = Qt::UserRole + 1;
const int kWorkDaysPerWeek = 5;
const int kSchemaNameChars = 20;

// The button has no text, so the tip doubles as the name that screen readers announce.
QPushButton* iconButton(const QString& icon, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(QIcon(icon), QString(), parent);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

// A static library's resources are registered by hand; the macro declares
// a function that must not land in an unnamed namespace.
static void registerStatusIcons()
{
    Q_INIT_RESOURCE(statuses);
}

StatusesSettingsWidget::StatusesSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    // Comes before the widgets are built, so that the resources are registered by the time icons
    // are looked up.
    registerStatusIcons();
    auto* layout = new QVBoxLayout(this);

    auto* schemaRow = new QHBoxLayout;
    auto* schemaLabel = new QLabel(tr("Набор статусов для организации"), this);
    m_schemas = new QComboBox(this);
    schemaLabel->setBuddy(m_schemas);
    // A company's name may be longer than the page is wide: the box takes
    // the row, cuts the name short there and shows it whole in its tooltip
    // and its list.
    m_schemas->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_schemas->setMinimumContentsLength(kSchemaNameChars);
    m_schemas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_schemas, &QComboBox::currentTextChanged, m_schemas, &QWidget::setToolTip);
    schemaRow->addWidget(schemaLabel);
    schemaRow->addWidget(m_schemas, 1);
    layout->addLayout(schemaRow);

    m_useGeneral = new QCheckBox(tr("Использовать общую схему"), this);
    layout->addWidget(m_useGeneral);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    m_add = new QPushButton(tr("Добавить"), this);
    auto* addMenu = new QMenu(m_add);
    m_addStatus = addMenu->addAction(tr("Статус"));
    m_addGroup = addMenu->addAction(tr("Группу статусов"));
    m_add->setMenu(addMenu);
    m_delete = new QPushButton(tr("Удалить"), this);
    m_copy = iconButton(QStringLiteral(":/img/schema-copy.png"), tr("Скопировать общую схему"), this);
    m_relations = new QPushButton(tr("Карта статусов"), this);
    m_workDays = iconButton(QStringLiteral(":/img/calendar.png"), tr("Рабочие дни"), this);
    buttons->addWidget(m_add);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_copy);
    buttons->addStretch();
    buttons->addWidget(m_relations);
    buttons->addWidget(m_workDays);
    layout->addLayout(buttons);

    m_tree = new StatusesTree(this);
    layout->addWidget(m_tree, 1);

    // The opening state, row 0 with its flag shown but not changeable, is set before the
    // connections below, so none of this page's slots run while it is being built.
    loadSchemas();
    m_useGeneral->setChecked(m_schemas->itemData(0, kUseGeneralRole).toBool());
    m_useGeneral->setEnabled(false);
    m_copy->setVisible(false);
    m_tree->fillFromSchema(0);
    m_tree->resizeRows();

    connect(m_addStatus, &QAction::triggered, m_tree, &StatusesTree::slotCreateStatus);
    connect(m_addGroup, &QAction::triggered, m_tree, &StatusesTree::slotCreateGroup);
    connect(m_delete, &QPushButton::clicked, m_tree, &StatusesTree::slotDelete);
    connect(m_workDays, &QPushButton::clicked, this, &StatusesSettingsWidget::slotShowWorkDays);
    connect(m_relations, &QPushButton::clicked, this, &StatusesSettingsWidget::slotStatusRelations);
    connect(m_useGeneral, &QCheckBox::stateChanged, this, &StatusesSettingsWidget::slotGeneralStateChanged);
    connect(m_copy, &QPushButton::clicked, this, &StatusesSettingsWidget::slotCopyGeneralSchema);
    connect(m_schemas, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &StatusesSettingsWidget::slotCompanyComboChanged);
}

StatusesSettingsWidget::~StatusesSettingsWidget() = default;

void StatusesSettingsWidget::loadSchemas()
{
    // Clearing and refilling would otherwise emit currentIndexChanged midway and run
    // slotCompanyComboChanged on rows that have no item data yet.
    const QSignalBlocker quiet(m_schemas);
    m_schemas->clear();
    const QMap<qint64, SchemaInfo> schemas = StatusMgr::getSchemas();
    for (const SchemaInfo& schema : schemas) {
        // Skipping inactive schemas makes row numbers differ from ids: with ids 0, 3 and 5 where 3
        // is inactive, id 5 lands in row 1. The id must therefore be read from the item data, not
        // from the index.
        if (!schema.is_active)
            continue;
        m_schemas->addItem(schema.name);
        const int index = m_schemas->count() - 1;
        m_schemas->setItemData(index, schema.id, kSchemaIdRole);
        m_schemas->setItemData(index, schema.use_general, kUseGeneralRole);
    }
    // The blocked signals include the one that keeps the tooltip up to date, so it is set by hand.
    m_schemas->setToolTip(m_schemas->currentText());
}

// Refilling the box selects its first row again, whichever company was chosen before. That change
// is silent because signals are blocked, so the slot is called directly to bring the other
// controls and the tree in line.
void StatusesSettingsWidget::refresh()
{
    loadSchemas();
    slotCompanyComboChanged(0);
}

qint64 StatusesSettingsWidget::currentSchemaId() const
{
    return m_schemas->currentData(kSchemaIdRole).toLongLong();
}

// The schema box and the flag's check box are left out on purpose: with them locked, the user
// could neither switch to another company nor untick the flag to unlock the page. The casts give
// the list one element type.
void StatusesSettingsWidget::lockEditing(bool locked)
{
    for (QWidget* control : {static_cast<QWidget*>(m_add), static_cast<QWidget*>(m_delete),
                             static_cast<QWidget*>(m_relations), static_cast<QWidget*>(m_workDays),
                             static_cast<QWidget*>(m_copy), static_cast<QWidget*>(m_tree)})
        control->setEnabled(!locked);
}

void StatusesSettingsWidget::slotCompanyComboChanged(int index)
{
    // Clearing comes before the index check, so a box without a selection (index -1) leaves an
    // empty tree instead of the previous schema's statuses.
    m_tree->clear();
    if (index < 0)
        return;
    const qint64 schemaId = m_schemas->itemData(index, kSchemaIdRole).toLongLong();
    const bool useGeneral = m_schemas->itemData(index, kUseGeneralRole).toBool();
    m_useGeneral->setEnabled(index != 0);
    m_workDays->setVisible(index == 0);
    m_copy->setVisible(index != 0);
    {
        // The flag is the stored one: showing it writes nothing.
        const QSignalBlocker quiet(m_useGeneral);
        m_useGeneral->setChecked(useGeneral);
    }
    // A flag on row 0 never locks the page. For a company the lock follows the stored flag, and
    // the tree is filled with the company's own schema either way.
    lockEditing(useGeneral && index != 0);
    m_tree->fillFromSchema(schemaId);
    m_tree->resizeRows();
}

// Saves the user's tick. The schema is read again from storage and only use_general is changed, so
// its other fields are written back as they are now. A schema that has disappeared counts as a
// failed save, like a refused update.
void StatusesSettingsWidget::slotGeneralStateChanged(int state)
{
    const int index = m_schemas->currentIndex();
    // The general schema follows nothing; its box is disabled.
    if (index <= 0)
        return;
    const bool useGeneral = state == Qt::Checked;
    const qint64 schemaId = currentSchemaId();
    const QMap<qint64, SchemaInfo> schemas = StatusMgr::getSchemas();
    bool stored = false;
    if (schemas.contains(schemaId)) {
        SchemaInfo schema = schemas.value(schemaId);
        schema.use_general = useGeneral;
        stored = StatusMgr::updateSchema(schema);
    } else {
        LOG_ERR << "schema" << schemaId << "is gone from the storage database";
    }
    if (!stored) {
        {
            // Without the blocker, putting the old tick back would re-enter this slot and try to
            // save once more.
            const QSignalBlocker quiet(m_useGeneral);
            m_useGeneral->setChecked(m_schemas->itemData(index, kUseGeneralRole).toBool());
        }
        SettingsBoxes::showFailure(this, tr("сохранить выбор общей схемы статусов"));
        return;
    }
    // slotCompanyComboChanged reads the flag from the item, so a row left with the old value would
    // show the wrong tick when the user comes back to it.
    m_schemas->setItemData(index, useGeneral, kUseGeneralRole);
    lockEditing(useGeneral && m_useGeneral->isEnabled());
}

// Asks first, then replaces the tree's content only after the copy has succeeded. Row 0 and an
// empty box are turned away, so the general schema is never copied onto itself.
void StatusesSettingsWidget::slotCopyGeneralSchema()
{
    if (QMessageBox::question(this, tr("Внимание"), tr("Вы действительно хотите скопировать статусы из общего набора?"),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No)
        return;
    const qint64 target = currentSchemaId();
    // One transaction: a failed copy leaves the company's statuses, and the
    // tree showing them, as they were.
    if (m_schemas->currentIndex() <= 0)
        return;
    if (!StatusMgr::copyGeneralSchema(target)) {
        SettingsBoxes::showFailure(this, tr("скопировать статусы из общего набора"));
        return;
    }
    // The copy goes to storage without passing through the tree, which therefore has to be filled
    // again.
    m_tree->clear();
    m_tree->fillFromSchema(target);
    m_tree->resizeRows();
}

void StatusesSettingsWidget::slotStatusRelations()
{
    StatusRelationTable dialog(currentSchemaId(), this);
    dialog.exec();
}

void StatusesSettingsWidget::slotShowWorkDays()
{
    // The order of these locals matters: they are destroyed in reverse, so the dialog goes before
    // the week model and the exception set it works on, and the connection goes last.
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db is null";
        return;
    }
    // The dialog commits the set when accepted and rolls it back otherwise.
    HolidayExceptionSet exceptions(db);
    FixedWeekDaysModel week(kWorkDaysPerWeek);
    HolidaysSelectorWidget dialog(new HolidayExceptionModel(&exceptions, &week), this);
    dialog.exec();
}
