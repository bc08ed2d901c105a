/*
 * Shows the domain synchronisation settings and an editable table of domains, and writes each
 * change when it is made: the check boxes and the time to ServerSettings, a table row to the
 * storage's domains table. The cells carry the row's id and their last saved text, by which
 * slotDomainsEdit finds the record and undoes a refused write. Since itemChanged means an edit to
 * save, code that fills or repairs cells blocks the table's signals first. The service hears of
 * changes through control codes, or through an XML command when removing a domain affects its
 * users.
 */
#include "Settings/Sync/userssyncwidget.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/Base/storageconnection.h"
#include "Settings/Sync/useritemdelegate.h"
#include "Utils/Sql/delayedconnector.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "databaseApi/transactionguard.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "serversettings.h"
#include "service/qtservicecontroller.h"
#include "service/servicecontrolcodes.h"
#include "service/servicerequests.h"
#include "texts.h"
#include "userManagement/Sync/ldapsync.h"
#include "userManagement/usermgr.h"
#include "utils.h"
#include "zimpath.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDomDocument>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSqlField>
#include <QSqlRecord>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>

namespace {

// One format serves the display, the stored text and its parsing. If it changes, times stored
// earlier no longer parse and loadDomains ignores them.
const char* const kTimeFormat = "hh:mm:ss";

// Restores the cursor however the slot ends.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

QSqlField textField(const QString& name, const QString& value)
{
    QSqlField field(name, QVariant::String);
    field.setValue(value);
    return field;
}

// The default behind m_question; setQuestion can put another function in its place.
QMessageBox::StandardButton askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No);
}

// The default behind m_sendControlCode. A controller is made for each code, so no link to the
// service is kept.
void sendToService(int code)
{
    QtServiceController(g_serviceName).sendCommand(code);
}

QString requestText(const QDomDocument& document)
{
    return document.toString(1);
}

// A screen reader, like every accessibility client, reads a cell's
// accessible text, which is its display text unless the item has one of its
// own: the password cell offers the mask it paints, whatever text it holds.
class PasswordItem : public QTableWidgetItem
{
public:
    using QTableWidgetItem::QTableWidgetItem;

    // text() reads the display role through this same method and so takes the second branch; the
    // call does not recurse.
    QVariant data(int role) const override
    {
        if (role == Qt::AccessibleTextRole)
            return UserItemDelegate::masked(text());
        return QTableWidgetItem::data(role);
    }
};

} // namespace

UsersSyncWidget::UsersSyncWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
    , m_question(askYesNo)
    , m_sendControlCode(sendToService)
{
    buildLayout();
    loadDomains();
    // After the load: filling the controls writes no setting.
    connectControls();
}

UsersSyncWidget::~UsersSyncWidget() = default;

QString UsersSyncWidget::title() const
{
    return tr("Синхронизация");
}

// An empty argument brings back askYesNo, so m_question can be called without a check.
void UsersSyncWidget::setQuestion(Question question)
{
    m_question = question ? std::move(question) : Question(askYesNo);
}

// Follows the rule of setQuestion: an empty sender restores sendToService.
void UsersSyncWidget::setControlCodeSender(ControlCodeSender sender)
{
    m_sendControlCode = sender ? std::move(sender) : ControlCodeSender(sendToService);
}

void UsersSyncWidget::sendControlCode(int code)
{
    m_sendControlCode(code);
}

// The UTF-8 bytes are stored as base64, so "abc" becomes "YWJj". decodePassword is the
// counterpart, and the two must change together.
QString UsersSyncWidget::encodePassword(const QString& password)
{
    return QString::fromLatin1(password.toUtf8().toBase64());
}

// Cuts the decoded bytes at the first zero byte, so a stored value that ends in zeros still gives
// the plain text: "YWJjAA==" decodes to "abc" and a zero, and the result is "abc". A NULL or empty
// column gives an empty password.
QString UsersSyncWidget::decodePassword(const QVariant& stored)
{
    const QByteArray bytes = QByteArray::fromBase64(stored.toByteArray());
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

void UsersSyncWidget::buildLayout()
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);

    m_useDomainAuth = new QCheckBox(tr("Авторизация, используя учётные записи домена:"), this);
    m_updateCache = new QPushButton(tr("Обновить кэш"), this);
    m_autoSync = new QCheckBox(tr("Выполнять синхронизацию автоматически в:"), this);
    m_syncTime = new QTimeEdit(this);
    m_syncTime->setDisplayFormat(QString::fromLatin1(kTimeFormat));
    // The time edit has no label of its own, so it borrows the caption of the check box beside it.
    m_syncTime->setAccessibleName(m_autoSync->text());
    m_createWithUpdate = new QCheckBox(tr("Добавлять пользователей при синхронизации"), this);
    m_syncNow = new QPushButton(tr("Обновить сейчас"), this);

    m_toolBar = new QToolBar(this);
    m_toolBar->setIconSize(QSize(18, 20));
    // The icons come with the settings window's resources; the captions
    // keep the actions readable without them.
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_add = m_toolBar->addAction(QIcon(QStringLiteral(":add_icon")), tr("Добавить"));
    m_remove = m_toolBar->addAction(QIcon(QStringLiteral(":delete_icon")), tr("Удалить"));

    m_domains = new QTableWidget(0, ColumnCount, this);
    m_domains->setAccessibleName(tr("Домены"));
    m_domains->setHorizontalHeaderLabels({tr("Домен"), tr("DN"), tr("Логин"), tr("Пароль")});
    m_domains->verticalHeader()->hide();
    m_domains->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The domain, DN and login share the width: they are what is read here;
    // the masked password needs little room.
    QHeaderView* header = m_domains->horizontalHeader();
    // The call without a column sets every section, so it has to come before the exception for the
    // password column, which it would otherwise overwrite.
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(PasswordColumn, QHeaderView::Interactive);
    // Only a starting width, about 14 average characters; the user can drag the column wider.
    header->resizeSection(PasswordColumn, 14 * m_domains->fontMetrics().averageCharWidth());
    // The view does not take ownership of a column delegate, so the table is made its parent and
    // frees it.
    m_domains->setItemDelegateForColumn(PasswordColumn, new UserItemDelegate(m_domains));

    layout->addWidget(m_useDomainAuth, 0, 0);
    layout->addWidget(m_updateCache, 0, 1);
    layout->addWidget(m_autoSync, 1, 0);
    layout->addWidget(m_syncTime, 1, 1);
    layout->addWidget(m_createWithUpdate, 2, 0);
    layout->addWidget(m_syncNow, 2, 1);
    // The tool bar and the table span both columns, while the rows above pair a check box with its
    // button or time.
    layout->addWidget(m_toolBar, 3, 0, 1, 2);
    layout->addWidget(m_domains, 4, 0, 1, 2);
    layout->setRowStretch(4, 1);
    layout->setRowStretch(5, 1);
    layout->setColumnStretch(0, 1);
}

void UsersSyncWidget::loadDomains()
{
    m_useDomainAuth->setChecked(ServerSettings::getUseDomainAuth());
    m_autoSync->setChecked(ServerSettings::getAutoSync());
    m_createWithUpdate->setChecked(ServerSettings::getCreateWithUpdate());
    const QTime time = QTime::fromString(ServerSettings::getSyncTime(), QString::fromLatin1(kTimeFormat));
    // A missing or unreadable stored time gives an invalid QTime. The control then keeps the time
    // it has, and nothing is written back.
    if (time.isValid())
        m_syncTime->setTime(time);
    // Set by hand, because slotAutoSyncChecked is not connected yet when the constructor loads the
    // page.
    m_syncTime->setEnabled(m_autoSync->isChecked());
    fillDomains();
}

// Reads only the table again; the check boxes and the time stay as they are. False means that the
// storage could not be read and the old rows are still shown.
bool UsersSyncWidget::reload()
{
    return fillDomains();
}

// All rows are read before the table is cleared, so a failed connection or query leaves the
// present list in place.
bool UsersSyncWidget::fillDomains()
{
    StorageConnection connection;
    if (!connection.db())
        return false;
    QList<QSqlRecord> rows;
    if (!connection.api()->selectRecords(QStringLiteral("SELECT * FROM domains"), &rows))
        return false;
    // Filling the cells would report item changes, and slotDomainsEdit would write the rows back
    // while they are only half built.
    const QSignalBlocker blocker(m_domains);
    m_domains->setRowCount(0);
    for (const QSqlRecord& row : qAsConst(rows)) {
        const int index = m_domains->rowCount();
        m_domains->insertRow(index);
        setRowItems(index, row.value(QStringLiteral("id")).toLongLong(),
                    {row.value(QStringLiteral("name")).toString(), row.value(QStringLiteral("dn")).toString(),
                     row.value(QStringLiteral("login")).toString(),
                     decodePassword(row.value(QStringLiteral("password")))});
    }
    return true;
}

// Replaces all cells of an existing row. The caller blocks the table's signals, as setting an item
// counts as a change.
void UsersSyncWidget::setRowItems(int row, qint64 id, const QStringList& texts)
{
    for (int column = 0; column < ColumnCount; ++column) {
        auto* item = column == PasswordColumn ? new PasswordItem(texts.value(column))
                                              : new QTableWidgetItem(texts.value(column));
        // The text to return to if a later write is refused. A list shorter than the columns gives
        // empty texts, which slotAdd relies on when it passes an empty list.
        item->setData(kSavedTextRole, texts.value(column));
        if (column == NameColumn)
            item->setData(kIdRole, id);
        // The table owns the item from here on. Only the name cell carries the id, so a row
        // without that cell can be neither saved nor removed.
        m_domains->setItem(row, column, item);
    }
}

void UsersSyncWidget::connectControls()
{
    connect(m_syncNow, &QPushButton::clicked, this, &UsersSyncWidget::slotSyncButtonClicked);
    connect(m_autoSync, &QCheckBox::toggled, this, &UsersSyncWidget::slotAutoSyncChecked);
    connect(m_useDomainAuth, &QCheckBox::toggled, this, &UsersSyncWidget::slotDomainNameChecked);
    connect(m_updateCache, &QPushButton::clicked, this, &UsersSyncWidget::slotUseDomainAuth);
    connect(m_createWithUpdate, &QCheckBox::toggled, this, &UsersSyncWidget::slotCreateWithUpdateChecked);
    connect(m_add, &QAction::triggered, this, &UsersSyncWidget::slotAdd);
    connect(m_remove, &QAction::triggered, this, &UsersSyncWidget::slotRemove);
    connect(m_domains, &QTableWidget::itemChanged, this, &UsersSyncWidget::slotDomainsEdit);
    // The time edit reports each step while the user is still setting hours, minutes and seconds.
    // The slot writes a setting and sends the service a code, so it is reached through a delay of
    // kSyncTimeDelayMs.
    auto* delay = new DelayedConnector(kSyncTimeDelayMs, m_syncTime);
    delay->connectSender(m_syncTime, SIGNAL(timeChanged(QTime)));
    delay->connectReceiver(this, SLOT(slotSyncTimeChanged()));
}

void UsersSyncWidget::slotDomainNameChecked(bool checked)
{
    ServerSettings::setUseDomainAuth(checked);
}

void UsersSyncWidget::slotCreateWithUpdateChecked(bool checked)
{
    ServerSettings::setCreateWithUpdate(checked);
}

// The service reads auto_sync when its scheduler is next armed.
void UsersSyncWidget::slotAutoSyncChecked(bool checked)
{
    ServerSettings::setAutoSync(checked);
    m_syncTime->setEnabled(checked);
}

void UsersSyncWidget::slotSyncTimeChanged()
{
    // Stored before the code is sent, so the new time is in place when the service acts on it.
    ServerSettings::setSyncTime(m_syncTime->time().toString(QString::fromLatin1(kTimeFormat)));
    sendControlCode(ServiceControlCode::ReinitDomainSync);
}

// Serves the cache button, not the domain check box: it writes no setting and only sends the
// service the ReloadUsers code.
void UsersSyncWidget::slotUseDomainAuth()
{
    sendControlCode(ServiceControlCode::ReloadUsers);
}

void UsersSyncWidget::slotSyncButtonClicked()
{
    LDAPSync::DomainFailures failures;
    {
        // The inner scope gives the normal cursor back before the failure message opens.
        const WaitCursor wait;
        failures = LDAPSync::instance()->syncAllDomains(m_createWithUpdate->isChecked(), true);
    }
    // What the domains that did answer brought is stored and shown.
    emit signalUpdateUsers();
    if (failures.isEmpty())
        return;
    QStringList lines;
    // One line for each domain that failed. Both values go into a single arg call, so a percent
    // sign with a digit in a domain name is not taken for a marker.
    for (const auto& failure : qAsConst(failures))
        lines << QStringLiteral("%1: %2").arg(failure.first, failureText(failure.second));
    SettingsBoxes::showFailure(this, tr("синхронизировать пользователей домена:\n%1").arg(lines.join(QLatin1Char('\n'))));
}

// A code without a case of its own is reported as a missing connection.
QString UsersSyncWidget::failureText(int code)
{
    switch (code) {
    case LDAPSync::BindFailed:
        return tr("домен не принял логин и пароль");
    case LDAPSync::SearchFailed:
        return tr("не удалось прочитать пользователей домена");
    default:
        return tr("нет связи с доменом");
    }
}

// The empty domain is inserted into the storage first and shown afterwards, so the new row has an
// id by which its first edit can be saved.
void UsersSyncWidget::slotAdd()
{
    StorageConnection connection;
    if (!connection.db())
        return;
    QSqlRecord record;
    // An empty literal is not a null string, so these columns start as empty texts, the same form
    // slotDomainsEdit writes.
    record.append(textField(QStringLiteral("name"), QStringLiteral("")));
    record.append(textField(QStringLiteral("dn"), QStringLiteral("")));
    record.append(textField(QStringLiteral("login"), QStringLiteral("")));
    record.append(textField(QStringLiteral("password"), encodePassword(QString())));
    const QSharedPointer<ISmetaDb> api = connection.api();
    if (!api->insertRecord(QStringLiteral("domains"), record)) {
        SettingsBoxes::showFailure(this, tr("добавить домен"));
        return;
    }
    const QSignalBlocker blocker(m_domains);
    const int row = m_domains->rowCount();
    m_domains->insertRow(row);
    // The same api object made the insert, so the id it gives is that of the new record.
    setRowItems(row, api->lastInsertId(), QStringList());
}

// Saves the whole row when one of its cells changes, then either marks the texts as saved or
// returns the cells to the last saved ones. If the record no longer exists, the table is read
// again instead.
void UsersSyncWidget::slotDomainsEdit(QTableWidgetItem* item)
{
    // An item outside a table gives row -1 and so no id cell; without an id there is no record to
    // address.
    const int row = item && item->tableWidget() ? item->row() : -1;
    QTableWidgetItem* idItem = row >= 0 ? m_domains->item(row, NameColumn) : nullptr;
    if (!idItem) {
        LOG_ERR << "id_item" << "is null";
        return;
    }
    const qint64 id = idItem->data(kIdRole).toLongLong();
    StorageConnection connection;
    if (!connection.db())
        return;

    const auto text = [&](int column) {
        // An empty cell is stored as an empty text, never NULL.
        QTableWidgetItem* cell = m_domains->item(row, column);
        return cell && !cell->text().isNull() ? cell->text() : QStringLiteral("");
    };
    // All four columns are written, whichever one was edited, so the record matches the row as
    // shown.
    QHash<QString, QVariant> values;
    values.insert(QStringLiteral("name"), text(NameColumn));
    values.insert(QStringLiteral("dn"), text(DnColumn));
    values.insert(QStringLiteral("login"), text(LoginColumn));
    values.insert(QStringLiteral("password"), encodePassword(text(PasswordColumn)));

    const QSharedPointer<ISmetaDb> api = connection.api();
    TransactionGuard transaction(*api);
    // A row removed meanwhile (by a restore, say) takes no update, and the
    // UPDATE alone would not tell.
    int stored = 0;
    // Only a count that ran and found no row means that the domain is gone. A transaction that did
    // not open leaves stored at 0 and passes on to the undo below.
    if (transaction.isOpen()
        && api->selectInt(QStringLiteral("SELECT COUNT(*) FROM domains WHERE id = %1").arg(id), &stored)
        && stored == 0) {
        // Afterwards: the table is filled anew, and the item being changed
        // must outlive the signal that carries it.
        QMetaObject::invokeMethod(this, &UsersSyncWidget::showDomainGone, Qt::QueuedConnection);
        return;
    }
    // Marking or restoring the cells below changes items as well, and would call this slot again
    // from inside itself.
    const QSignalBlocker blocker(m_domains);
    // The order stops at the first failure: no update without a counted row, and no commit after a
    // failed update.
    const bool saved = stored > 0
                       && api->updateHash(QStringLiteral("domains"), values, QStringLiteral("id = %1").arg(id))
                       && transaction.commit();
    // If login "a" was saved and the change to "b" is refused, the cell returns to "a"; if it is
    // accepted, "b" becomes the text a later failure returns to.
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem* cell = m_domains->item(row, column);
        if (!cell)
            continue;
        if (saved)
            cell->setData(kSavedTextRole, cell->text());
        else
            cell->setText(cell->data(kSavedTextRole).toString());
    }
    if (!saved)
        SettingsBoxes::showFailure(this, tr("сохранить домен"));
}

// Runs from the event loop, after slotDomainsEdit has returned. The table is filled before the
// message, whose text says that the stored list is shown.
void UsersSyncWidget::showDomainGone()
{
    fillDomains();
    SettingsBoxes::showFailure(this, tr("сохранить домен: его больше нет в базе данных. Показан сохраненный "
                                        "список"));
}

// Deletes the current domain after a question and then settles its users. If there are any, a
// second question decides: Yes deletes them, any other answer keeps them without a domain.
void UsersSyncWidget::slotRemove()
{
    StorageConnection connection;
    if (!connection.db())
        return;
    const int row = m_domains->currentRow();
    QTableWidgetItem* idItem = row >= 0 ? m_domains->item(row, NameColumn) : nullptr;
    if (!idItem)
        return;
    // Copied now, because removeRow below deletes the item that holds it.
    const qint64 id = idItem->data(kIdRole).toLongLong();
    const QString title = tr("Подтверждение удаления");
    if (m_question(this, title, tr("Вы действительно хотите удалить домен?")) != QMessageBox::Yes)
        return;
    if (!connection.api()->exec(QStringLiteral("DELETE FROM domains WHERE id = %1").arg(id))) {
        LOG_ERR << "Невозможно удалить домен.";
        SettingsBoxes::showFailure(this, tr("удалить домен"));
        return;
    }
    // Only after the storage has dropped the record, so a failed DELETE leaves the row visible.
    m_domains->removeRow(row);

    // Collects the users that still name the removed domain. Without any there is nothing to ask,
    // and the service gets no command.
    QList<qint64> ids;
    for (const FullUserInfo& user : UserMgr::getUsers({}, -1, connection.db())) {
        if (user.domain_id == id)
            ids << user.id;
    }
    if (ids.isEmpty())
        return;

    const QMessageBox::StandardButton answer = m_question(this, title, tr("Удалить пользователей?"));
    // Set after the question is answered, so the user does not answer it under a wait cursor.
    const WaitCursor wait;
    QDomDocument request;
    if (answer == QMessageBox::Yes) {
        LOG_ERR << "Удаляем пользователей";
        // The service forgets only the users the storage no longer holds.
        QList<qint64> deleted;
        // One refused user does not stop the others. With ids 4, 5 and 6 and a failure at 5, the
        // request names 4 and 6 and the message says 2 of 3.
        for (qint64 userId : qAsConst(ids)) {
            if (UserMgr::deleteUser(userId, true))
                deleted << userId;
        }
        if (!deleted.isEmpty()) {
            QDomElement root = request.createElement(QStringLiteral("command::delete_users_from_cache"));
            root.setAttribute(QStringLiteral("user_id"), Utils::joinNumbers(deleted));
            request.appendChild(root);
            Utils::sendCommandToServer(requestText(request));
        }
        emit signalUpdateUsers();
        if (deleted.size() != ids.size())
            SettingsBoxes::showFailure(this, tr("удалить пользователей домена (удалено %1 из %2)")
                                                 .arg(deleted.size())
                                                 .arg(ids.size()));
        return;
    }
    LOG_ERR << "Сбрасываем домен у пользователей";
    // Reads the users again by id and changes only their domain, to -1, so the other fields go
    // back as they were read.
    QList<FullUserInfo> users = UserMgr::getUsers(ids, -1, connection.db());
    for (FullUserInfo& user : users)
        user.domain_id = -1;
    // The storage comes first. If it refuses, the method ends here and the service's cache is not
    // told of a change that was not stored.
    if (!UserMgr::updateUsers(users, true, connection.db())) {
        SettingsBoxes::showFailure(this, tr("отвязать пользователей от удалённого домена"));
        return;
    }
    QDomElement root = request.createElement(QStringLiteral("command::update_users_in_cache"));
    // The records already carry the cleared domain, so the service receives the users as they were
    // just saved.
    for (const FullUserInfo& user : qAsConst(users)) {
        QDomElement item = request.createElement(QStringLiteral("user_info"));
        user.toXml(item, false);
        // The service's cache keeps no password, so none travels.
        item.removeAttribute(QStringLiteral("password"));
        root.appendChild(item);
    }
    request.appendChild(root);
    Utils::sendCommandToServer(requestText(request));
}
