/*
 * Builds one form for creating or editing a company and writes the result through UserMgr and
 * StatusMgr. The mode given to the constructor decides whether the fields start blank or are
 * loaded from the stored record, and slotSave() later takes the matching path. Both paths store
 * the company first and only then turn to its status schema. m_info carries the record between
 * loading, saving and getInfo(), while m_oldName tells whether the schema has to follow a new
 * name.
 */
#include "Settings/Users/createeditcompanydlg.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/Users/userformlayout.h"
#include "documentStatus/statusinfo.h"
#include "documentStatus/statusmgr.h"
#include "logging.h"
#include "userManagement/usermgr.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

CreateEditCompanyDlg::CreateEditCompanyDlg(bool mode, qint64 companyId, QWidget* parent)
    : QDialog(parent)
    , m_create(mode)
{
    UserFormLayout form(this);
    m_name = form.addLineEdit(QStringLiteral("Название организации"));
    m_desc = form.addTextEdit(QStringLiteral("Описание"));
    m_root = form.addLineEdit(QStringLiteral("Корневая директория:"));
    m_saveWithExit = form.addCheckBox(QStringLiteral("Сохранять сметы в СЭД при выходе из программы"));
    QDialogButtonBox* buttons = form.addButtons();
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &CreateEditCompanyDlg::slotSave);

    if (m_create) {
        setWindowTitle(QStringLiteral("Создание новой организации"));
        return;
    }
    setWindowTitle(QStringLiteral("Редактирование организации"));
    const QList<FullUserInfo> found = UserMgr::getUsers({companyId}, UserInfo::TypeCompany);
    if (found.isEmpty()) {
        LOG_ERR << "There is not any company with id" << companyId;
        // The dialog still opens, with blank fields; m_info keeps the id 0 it was made with, and
        // saveEdited() rejects on that.
        return;
    }
    m_info = found.first();
    m_name->setText(m_info.login);
    m_desc->setPlainText(m_info.desc);
    m_root->setText(m_info.root);
    m_saveWithExit->setChecked(m_info.save_with_exit);
    m_oldName = m_info.login;
}

void CreateEditCompanyDlg::slotSave()
{
    const QString name = m_name->text();
    if (name.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Введите название организации"),
                              QMessageBox::Ok);
        // Returning without accept() or reject() keeps the dialog open, so the name can be
        // entered.
        return;
    }
    if (m_create)
        saveNew(name);
    else
        saveEdited(name);
}

void CreateEditCompanyDlg::saveNew(const QString& name)
{
    // The root folder of a new company stays empty: only an edit sets it.
    FullUserInfo company;
    company.type = UserInfo::TypeCompany;
    company.parent_id = -1;
    company.login = name;
    company.desc = m_desc->toPlainText();
    company.save_with_exit = m_saveWithExit->isChecked();
    if (!UserMgr::addUser(company, false)) {
        SettingsBoxes::showFailure(this, QStringLiteral("создать организацию \"%1\"").arg(name));
        reject();
        return;
    }
    // Set before the schema is tried, because a failure there still ends in accept() and the
    // caller then reads this record.
    m_info = company;
    SchemaInfo schema;
    schema.name = name;
    schema.id_company = company.id;
    // The company exists without its schema too; the statuses page can make
    // one later.
    if (!StatusMgr::addSchema(&schema))
        LOG_ERR << "Bad status scheme";
    accept();
}

void CreateEditCompanyDlg::saveEdited(const QString& name)
{
    // A company that was not found has no row and no schema to write.
    if (m_info.id == 0) {
        reject();
        return;
    }
    // Working on a copy keeps the values that have no field here, such as the id and parent_id,
    // and leaves m_info as loaded if the update fails.
    FullUserInfo edited = m_info;
    edited.login = name;
    edited.desc = m_desc->toPlainText();
    edited.root = m_root->text();
    edited.save_with_exit = m_saveWithExit->isChecked();
    if (!UserMgr::updateUsers({edited}, true)) {
        SettingsBoxes::showFailure(this, QStringLiteral("сохранить организацию \"%1\"").arg(name));
        reject();
        return;
    }
    m_info = edited;
    // The comparison comes first: with an unchanged name no schema is looked up, so a company
    // without one can still get a new description.
    if (name == m_oldName || renameSchema(name))
        accept();
    else
        reject();
}

bool CreateEditCompanyDlg::renameSchema(const QString& name)
{
    // A company without a schema of its own must never rename another one,
    // least of all the general schema (id 0).
    SchemaInfo own;
    const QMap<qint64, SchemaInfo> schemas = StatusMgr::getSchemas();
    // QMap is walked by ascending key, so should several schemas carry this company's id, the one
    // with the lowest key is taken.
    for (const SchemaInfo& schema : schemas) {
        if (schema.id_company == m_info.id) {
            own = schema;
            break;
        }
    }
    if (own.id < 1) {
        LOG_ERR << qPrintable(QStringLiteral("schema id = %1").arg(own.id));
        return false;
    }
    own.name = name;
    if (StatusMgr::updateSchema(own))
        return true;
    SettingsBoxes::showFailure(this, QStringLiteral("переименовать схему статусов организации"));
    return false;
}
