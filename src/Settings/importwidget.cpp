/*
 * Checks what an import needs and then runs it for a chosen author. slotImportFromNet goes through
 * its conditions in turn, from the stopped service to a login found in the users tree, and ends at
 * the first that fails, with a message for it. The record id of the tree item found, the path and
 * a place for the failure text then go to ImportFromNet. The tree comes from outside and is only
 * read here.
 */
#include "Settings/importwidget.h"

#include "Settings/Base/settingsboxes.h"
#include "estimates/import/importfromnet.h"
#include "service/qtservicecontroller.h"
#include "texts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Both must match the roles the tree's items are filled under, or no login is found. 256 is
// Qt::UserRole, the first role Qt leaves to a program's own data.
const int kIdRole = 256;
const int kLoginRole = 258;

// Depth first, leaves only: a group or company with members is no author.
QTreeWidgetItem* findLeafByLogin(QTreeWidgetItem* item, const QString& login)
{
    // The comparison is exact, case and spaces included: "Ivanov" does not find "ivanov".
    if (item->childCount() == 0)
        return item->data(0, kLoginRole).toString() == login ? item : nullptr;
    for (int i = 0; i < item->childCount(); ++i) {
        if (QTreeWidgetItem* found = findLeafByLogin(item->child(i), login))
            return found;
    }
    return nullptr;
}

void refuse(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Ошибка"), text);
}

} // namespace

ImportWidget::ImportWidget(QTreeWidget* usersTree, QWidget* parent)
    : AbstractSettingsWidget(parent)
    , m_usersTree(usersTree)
{
    auto* box = new QGroupBox(QStringLiteral("Загрузка смет из сетевой версии ЗИМ"), this);
    m_file = new QLineEdit(box);
    m_file->setPlaceholderText(QStringLiteral("Путь до файла smetdb_from_net"));
    m_file->setAccessibleName(m_file->placeholderText());
    auto* browse = new QPushButton(QStringLiteral("Обзор..."), box);
    m_login = new QLineEdit(box);
    m_login->setPlaceholderText(QStringLiteral("Логин, для отображения в истории документов"));
    m_login->setAccessibleName(m_login->placeholderText());
    auto* load = new QPushButton(QStringLiteral("Загрузить"), box);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(m_login, 1);
    loginRow->addStretch();
    loginRow->addWidget(load);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addLayout(fileRow);
    boxLayout->addLayout(loginRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch();

    connect(browse, &QPushButton::clicked, this, &ImportWidget::slotImportFromNet_SelectFile);
    connect(load, &QPushButton::clicked, this, &ImportWidget::slotImportFromNet);
}

QString ImportWidget::description() const
{
    return QStringLiteral("Можно произвести импорт данных из сетевой версии ЗИМ. Для этого нужно сначала "
                          "подготовить данные на клиенте ЗИМ, затем указать путь до файла smetdb_from_net и "
                          "логин пользователя, от имени которого будут добавлены файлы");
}

QString ImportWidget::title() const
{
    return QStringLiteral("Импорт данных в СЭД");
}

void ImportWidget::slotImportFromNet_SelectFile()
{
    // The bare file name is the filter, so the dialog offers files of that name; a path typed into
    // the field is not bound by it.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Открыть файл"), QString(),
                                                      QStringLiteral("smetdb_from_net"));
    if (!path.isEmpty())
        m_file->setText(path);
}

void ImportWidget::slotImportFromNet()
{
    // Asked on each press, since the service may have been started after the window was opened.
    if (QtServiceController(g_serviceName).isRunning()) {
        QMessageBox::critical(this, QStringLiteral("Внимание"),
                              QStringLiteral("Перед импортом необходимо остановить службу сервера!"));
        return;
    }
    const QString path = m_file->text();
    if (path.isEmpty()) {
        refuse(this, QStringLiteral("Укажите путь до базы"));
        return;
    }
    if (!QFileInfo::exists(path)) {
        refuse(this, QStringLiteral("Указанный файл не существует"));
        return;
    }
    const QString login = m_login->text();
    if (login.isEmpty()) {
        refuse(this, QStringLiteral("Укажите логин пользователя, от которого будут добавляться документы"));
        return;
    }
    QTreeWidgetItem* author = nullptr;
    if (m_usersTree) {
        // The search covers one top-level item at a time and ends with the first match in tree
        // order. Without a tree the author stays null, and the login is refused as not found.
        for (int i = 0; i < m_usersTree->topLevelItemCount() && !author; ++i)
            author = findLeafByLogin(m_usersTree->topLevelItem(i), login);
    }
    if (!author) {
        refuse(this, QStringLiteral("Логин не найден"));
        return;
    }
    auto import = std::make_unique<ImportFromNet>();
    QString failure;
    // The author is passed as a record id, not as the login. The failure text is read only when
    // run returns false.
    if (!import->run(author->data(0, kIdRole).toInt(), path, &failure))
        SettingsBoxes::showFailure(this, QStringLiteral("импортировать данные: %1").arg(failure));
}
