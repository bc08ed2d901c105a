/*
 * Edits two permission masks kept as doc_permissions rows with doc_id -1, each shown in its own
 * PermsWidget. The constructor builds the page and loads both masks; the button's slot reads them
 * back, updates the rows and, only when both updates succeeded, passes a command::set_root_perms
 * request with the same numbers to m_send. Loading and saving each open a connection of their own
 * that lives just for an inner block. A failed update reloads the boxes from storage.
 */
#include "Settings/RootPerms/othersettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/RootPerms/permswidget.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "service/servicerequests.h"
#include "zimpath.h"

#include <QDomDocument>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSqlRecord>
#include <QVBoxLayout>

namespace {

// These user_id values tell the two rows apart, so loading and saving have to use the same pair.
const int kEverybody = -1;
const int kAuthor = 0;

// Moves perms, created as a child of another widget, into a new titled box. The trailing stretch
// keeps the check boxes at the top when the box is taller than they are.
QGroupBox* boxAround(const QString& title, PermsWidget* perms, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    perms->setParent(box);
    layout->addWidget(perms);
    layout->addStretch(1);
    return box;
}

} // namespace

OtherSettingsWidget::OtherSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
    , m_send(Utils::sendCommandToServer)
{
    auto* layout = new QVBoxLayout(this);
    auto* root = new QGroupBox(tr("Права доступа к корневой папке"), this);
    auto* rootLayout = new QVBoxLayout(root);
    auto* boxes = new QHBoxLayout;
    m_all = new PermsWidget(root);
    m_owner = new PermsWidget(root);
    boxes->addWidget(boxAround(tr("Все"), m_all, root));
    boxes->addWidget(boxAround(tr("Автор"), m_owner, root));
    rootLayout->addLayout(boxes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_apply = new QPushButton(tr("Применить"), root);
    buttons->addWidget(m_apply);
    rootLayout->addLayout(buttons);
    layout->addWidget(root);
    layout->addStretch(1);

    connect(m_apply, &QPushButton::clicked, this, &OtherSettingsWidget::slotSaveRootPermissions);
    loadRootPermissions();
}

OtherSettingsWidget::~OtherSettingsWidget() = default;

QString OtherSettingsWidget::title() const
{
    return tr("Правила добавления документов");
}

QString OtherSettingsWidget::description() const
{
    return tr("Можно задать права доступа к корневой папке в группе \"Все\", а также права автора для созданных "
              "папок по умолчанию в группе \"Автор\"");
}

// An empty function falls back to the default sender, so m_send always holds something the save
// slot can call.
void OtherSettingsWidget::setRequestSender(RequestSender sender)
{
    m_send = sender ? std::move(sender) : RequestSender(Utils::sendCommandToServer);
}

// Rows of other users are skipped, and a mask whose row does not exist stays 0, which clears its
// boxes. When the database cannot be opened, the method returns before setMask and the boxes keep
// what they show.
void OtherSettingsWidget::loadRootPermissions()
{
    int everybody = 0;
    int author = 0;
    {
        SqlMgr connections;
        QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
        if (!db) {
            LOG_ERR << "db is null";
            return;
        }
        QList<QSqlRecord> records;
        Database::instance()->getSmetaDb(db)->selectRecords(
            QStringLiteral("SELECT * FROM doc_permissions WHERE doc_id=-1"), &records);
        for (const QSqlRecord& record : qAsConst(records)) {
            const int user = record.value(QStringLiteral("user_id")).toInt();
            const int mask = record.value(QStringLiteral("perm_mask")).toInt();
            if (user == kEverybody)
                everybody = mask;
            else if (user == kAuthor)
                author = mask;
        }
    }
    m_all->setMask(everybody);
    m_owner->setMask(author);
}

void OtherSettingsWidget::slotSaveRootPermissions()
{
    const int everybody = m_all->mask();
    const int author = m_owner->mask();
    {
        SqlMgr connections;
        QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
        if (!db) {
            LOG_ERR << "db is null";
            SettingsBoxes::showFailure(this, tr("сохранить права доступа к корневой папке"));
            return;
        }
        const QSharedPointer<ISmetaDb> api = Database::instance()->getSmetaDb(db);
        // Filled in once per row: the first use gives "doc_id=-1 AND user_id=-1", the second ends
        // in user_id=0. The && below skips the author's update once the first one has failed.
        const QString condition = QStringLiteral("doc_id=%1 AND user_id=%2");
        const bool stored
            = api->updateField(QStringLiteral("doc_permissions"), QStringLiteral("perm_mask"), everybody,
                               condition.arg(-1).arg(kEverybody))
              && api->updateField(QStringLiteral("doc_permissions"), QStringLiteral("perm_mask"), author,
                                  condition.arg(-1).arg(kAuthor));
        // The service would otherwise grant masks the storage does not hold;
        // the boxes show again what the storage holds.
        if (!stored) {
            SettingsBoxes::showFailure(this, tr("сохранить права доступа к корневой папке"));
            loadRootPermissions();
            return;
        }
    }
    // Reached only after both updates succeeded: masks 3 and 7 become all_mask="3" and
    // owner_mask="7".
    QDomDocument document;
    QDomElement request = document.createElement(QStringLiteral("command::set_root_perms"));
    request.setAttribute(QStringLiteral("all_mask"), everybody);
    request.setAttribute(QStringLiteral("owner_mask"), author);
    document.appendChild(request);
    m_send(document.toString(1));
}
