#include "Settings/settingsdlg.h"

#include "KevraWidgets/GridTree/gridtreewidget.h"
#include "KevraWidgets/ToolLook/screenfit.h"
#include "Settings/Base/abstractsettingswidget.h"
#include "Settings/RootPerms/othersettingswidget.h"
#include "Settings/Statuses/statusessettingswidget.h"
#include "Settings/Sync/userssyncwidget.h"
#include "Settings/UserRoles/userroleswidget.h"
#include "Settings/Users/userswidget.h"
#include "Settings/accessjournal.h"
#include "Settings/accessplot.h"
#include "Settings/addlocalsmetsettings.h"
#include "Settings/backupsettingswidget.h"
#include "Settings/blockingsettingswidget.h"
#include "Settings/checkingsettingswidget.h"
#include "Settings/connectionsettingswidget.h"
#include "Settings/docattrswidget.h"
#include "Settings/enabledfiletypessettingswidget.h"
#include "Settings/exportdatacpwidget.h"
#include "Settings/folderattributeswidget.h"
#include "Settings/importwidget.h"
#include "Settings/smtpsettingswidget.h"
#include "Settings/vidsmetsettingswidget.h"
#include "Utils/Sql/sqlutils.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

// A static library's resources are registered by hand; the macro declares
// a function that must not land in an unnamed namespace.
static void initResources()
{
    Q_INIT_RESOURCE(settings);
}

namespace {

// The smallest screen the window is laid out for.
const int kOfficeScreenWidth = 1024;
const QString kService = QStringLiteral("Служебные");
const QString kChecking = QStringLiteral("Проверка");
const QString kAttributes = QStringLiteral("Атрибуты документа");

QTreeWidgetItem* captionItem(const QString& caption)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, caption);
    item->setToolTip(0, caption);
    return item;
}

} // namespace

SettingsDlg::SettingsDlg(QWidget* parent)
    : QDialog(parent)
{
    initResources();
    m_tree = new GridTreeWidget(this);
    m_tree->setGridVisible(false);
    m_tree->setWatcherDelegate(nullptr);
    m_tree->header()->hide();
    m_tree->setAccessibleName(QStringLiteral("Разделы настроек"));
    m_stack = new QStackedWidget(this);
    auto* emptyPage = new AbstractSettingsWidget;
    m_stack->addWidget(emptyPage);
    m_pages.insert(nullptr, emptyPage);

    // The pages in the order of their captions; a page joins the window with
    // one line here.
    m_users = addPage(QString(), QStringLiteral("Пользователи"), new UsersWidget(this));
    auto* roles = addPage(QStringLiteral("Пользователи"), QStringLiteral("Роли"), new UserRolesWidget(this));
    auto* sync = addPage(QStringLiteral("Пользователи"), QStringLiteral("Синхронизация"), new UsersSyncWidget(this));
    connect(sync, &UsersSyncWidget::signalUpdateUsers, m_users, &UsersWidget::loadUsers);
    addPage(kService, QStringLiteral("Подключение"), new ConnectionSettingsWidget(this));
    addPage(kService, QStringLiteral("Почта"), new SMTPSettingsWidget(this));
    auto* backup = addPage(kService, QStringLiteral("Резервное копирование"), new BackupSettingsWidget(this));
    // A restore replaces what these pages show.
    connect(backup, &BackupSettingsWidget::signalRestored, m_users, &UsersWidget::loadUsers);
    connect(backup, &BackupSettingsWidget::signalRestored, roles, &UserRolesWidget::reload);
    connect(backup, &BackupSettingsWidget::signalRestored, sync, &UsersSyncWidget::reload);
    addPage(kService, QStringLiteral("Правила переноса смет"), new AddLocalSmetSettings(this));
    addPage(kService, QStringLiteral("Правила добавления документов"), new OtherSettingsWidget(this));
    addPage(kService, QStringLiteral("Ограничение типов загружаемых документов"),
            new EnabledFiletypesSettingsWidget(this));
    addPage(kService, QStringLiteral("Блокировка отправки на повторную проверку"), new BlockingSettingsWidget(this));
    addPage(kService, QStringLiteral("Выгрузка данных КП"), new ExportDataCpWidget(this));
    // The import finds its author among the users page's tree items.
    addPage(QString(), QStringLiteral("Импорт данных"), new ImportWidget(m_users->tree(), this));
    addPage(kChecking, QStringLiteral("Настройка"), new CheckingSettingsWidget(this));
    addPage(kChecking, QStringLiteral("Статусы"), new StatusesSettingsWidget(this));
    // The access journal's pages.
    addPage(QStringLiteral("Мониторинг доступа"), QStringLiteral("График загруженности"), new AccessPlot(this));
    addPage(QStringLiteral("Мониторинг доступа"), QStringLiteral("Журнал событий"), new AccessJournal(this));
    // A restore replaces what these pages show.
    auto* kinds = addPage(kAttributes, QStringLiteral("Вид сметы"), new VidSmetSettingsWidget(this));
    connect(backup, &BackupSettingsWidget::signalRestored, kinds, &VidSmetSettingsWidget::reload);
    auto* attributes = addPage(kAttributes, QStringLiteral("Пользовательские атрибуты"), new DocAttrsWidget(this));
    connect(backup, &BackupSettingsWidget::signalRestored, attributes, &DocAttrsWidget::reload);
    addPage(kAttributes, QStringLiteral("Атрибуты для папки"), new FolderAttributesWidget(this));

    m_pageBox = new QGroupBox(this);
    auto* pageLayout = new QVBoxLayout(m_pageBox);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(m_stack);
    m_descriptionBox = new QGroupBox(QStringLiteral("Описание"), this);
    m_description = new QLabel(m_descriptionBox);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->installEventFilter(this);
    // The help text takes the room it needs; the page gets the rest.
    m_descriptionBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* descriptionLayout = new QVBoxLayout(m_descriptionBox);
    descriptionLayout->addWidget(m_description);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_pageBox, 1);
    rightLayout->addWidget(m_descriptionBox);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_tree);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // Every caption whole at the first size: the tree is as wide as its
    // captions with their indentation, up to a third of an office screen
    // (the pages need the room); a longer caption wraps and its row grows.
    m_tree->expandAll();
    const int textMargins = 2 * (m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1);
    int captionsWidth = 0;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        int depth = 1;
        for (const QTreeWidgetItem* parent = (*it)->parent(); parent; parent = parent->parent())
            ++depth;
        captionsWidth = qMax(captionsWidth, depth * m_tree->indentation()
                                                + m_tree->fontMetrics().horizontalAdvance((*it)->text(0)) + textMargins);
    }
    const int treeWidth = qMin(captionsWidth + 2 * m_tree->frameWidth(), kOfficeScreenWidth / 3);
    splitter->setSizes({treeWidth, kOfficeScreenWidth - treeWidth});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(splitter);

    // The first caption that has a page is where the window opens.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if (m_pages.value(*it)) {
            m_tree->setCurrentItem(*it);
            break;
        }
    }

    setWindowTitle(QStringLiteral("Управление сервером"));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/img/kevra.png")));
    // Roomy where the screen allows; never past its free area.
    resize(1100, 700);
    ScreenFit::keepOnScreen(this);

    connect(m_tree, &QTreeWidget::itemClicked, this, &SettingsDlg::slotSettingsItemChanged);
    slotSettingsItemChanged();
    connect(SqlUtils::instance(false), &SqlUtils::message, this, &SettingsDlg::showErrorBox);
}

SettingsDlg::~SettingsDlg() = default;

// The captions are measured at the width the tree has once the window is
// laid out; later resizes measure them again.
void SettingsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_tree->setMultiRowMode(true);
}

AbstractSettingsWidget* SettingsDlg::currentPage() const
{
    return qobject_cast<AbstractSettingsWidget*>(m_stack->currentWidget());
}

QTreeWidgetItem* SettingsDlg::groupItem(const QString& caption)
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        // A top-level page that gains children shows them too.
        if (m_tree->topLevelItem(i)->text(0) == caption) {
            m_tree->topLevelItem(i)->setExpanded(true);
            return m_tree->topLevelItem(i);
        }
    }
    QTreeWidgetItem* item = captionItem(caption);
    m_tree->addTopLevelItem(item);
    item->setExpanded(true);
    return item;
}

void SettingsDlg::registerPage(const QString& group, const QString& caption, AbstractSettingsWidget* page)
{
    QTreeWidgetItem* item = captionItem(caption);
    if (group.isEmpty())
        m_tree->addTopLevelItem(item);
    else
        groupItem(group)->addChild(item);
    m_pages.insert(item, page);
    m_stack->addWidget(page);
}

void SettingsDlg::slotSettingsItemChanged()
{
    AbstractSettingsWidget* page = m_pages.value(m_tree->currentItem());
    if (!page) {
        m_pageBox->hide();
        m_descriptionBox->hide();
        return;
    }
    m_pageBox->show();
    // A stack asks for the room of its largest page: only the page shown
    // counts, so that it and its help text fit an office screen together.
    for (AbstractSettingsWidget* each : qAsConst(m_pages))
        each->setSizePolicy(each == page ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred)
                                         : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
    // Hidden pages tell no layout of their change.
    m_stack->updateGeometry();
    m_stack->setCurrentWidget(page);
    m_pageBox->setTitle(page->title());
    page->refresh();
    const QString description = page->description();
    m_description->setText(description);
    m_descriptionBox->setVisible(!description.isEmpty());
    fitDescription();
}

bool SettingsDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_description && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitDescription();
    return QDialog::eventFilter(watched, event);
}

// A wrapped label tells its layout the height of a width of its own choosing,
// and the splitter above passes no height-for-width on: the help text is
// given the height it needs at the width it really has, or its last lines
// were cut off (and no more, or the box kept empty lines). Only once shown:
// before, its width is a guess, and the window would grow to the height of
// that guess.
void SettingsDlg::fitDescription()
{
    if (!m_description->isVisible())
        return;
    int needed = m_description->heightForWidth(m_description->width());
    // A label never answers a height below its minimum one: it is asked
    // again without it.
    if (needed == m_description->minimumHeight()) {
        m_description->setMinimumHeight(0);
        needed = m_description->heightForWidth(m_description->width());
    }
    m_description->setFixedHeight(needed);
}

void SettingsDlg::showErrorBox(const QString& caption, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, caption, message, QMessageBox::Ok, this);
    box.setFocus();
    box.exec();
}
