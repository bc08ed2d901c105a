#pragma once

#include "Commands/AgreementCommands/agreementcommand.h"
#include "agreements/agreementtemplateinfo.h"

#include <QStringList>

// Approval templates in their folder tree, and applying a template to a
// document's sheet. Their request formats carry no "session_id": they act
// under the session bound to the connection (or one sent anyway).

// "command::get_template_list_agreement": one folder's items that the
// session's user may see (items bound to their owner's division show only
// within it, unless the user holds right 0 or 60), with the folder above.
class GetTemplateListAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit GetTemplateListAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    qint64 m_folderId = 0;
};

// "command::get_template_agreement": a template's rows as three lists, for a
// user the listing shows the template to.
class GetTemplateAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit GetTemplateAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    QString m_templateId;
};

// "command::save_template_agreement": a new template of the session's user
// with its rows (at most a sheet's worth, lists past that refused unsplit),
// at the root or in a folder the user may change (their own, any with right
// 0 or 60); no reply when stored. An unnamed one is "Шаблон N+1" after the
// folder's last "Шаблон N".
class SaveTemplateAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit SaveTemplateAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    AgreementTemplateInfo m_item;
    QStringList m_names;
    QStringList m_types;
    QStringList m_userIds;
    // False for a list of more rows than a template holds, left unsplit.
    bool m_listsFit;
};

// "command::create_folder_template_agreement": a new folder of the session's
// user, where a template may be saved; "Папка N+1" when unnamed.
class AddTemplateFolderAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit AddTemplateFolderAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    AgreementTemplateInfo m_item;
};

// "command::remove_template_agreement": an item with everything below it, by
// a user who owns every one of them or holds right 0 or 60; the root (0)
// only by the latter.
class RemoveTemplateAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit RemoveTemplateAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    qint64 m_id = 0;
};

// "command::update_template_permission_agreement": an item's visibility, for
// users with right 0 or 60; no reply when stored.
class UpdateTemplatePermissionAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit UpdateTemplatePermissionAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    qint64 m_id = 0;
    int m_typeOwner = 0;
};

// "command::add_template_agreement": a template's rows inserted into a
// document's sheet at "curStage"; the sheet's stages from there on move
// behind them, "Этап N" captions renumbered on both.
class AddTemplateAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit AddTemplateAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    QString m_docId;
    QString m_curStage;
    QString m_types;
    QString m_names;
    QString m_userIds;
};

class GetTemplateListAgreementCmdFactory
    : public AgreementCmdFactory<GetTemplateListAgreementCommand, SessionSource::Connection>
{
public:
    QString name() override { return QStringLiteral("command::get_template_list_agreement"); }
};

class GetTemplateAgreementCmdFactory
    : public AgreementCmdFactory<GetTemplateAgreementCommand, SessionSource::Connection>
{
public:
    QString name() override { return QStringLiteral("command::get_template_agreement"); }
};

class SaveTemplateAgreementCmdFactory
    : public AgreementCmdFactory<SaveTemplateAgreementCommand, SessionSource::Connection>
{
public:
    QString name() override { return QStringLiteral("command::save_template_agreement"); }
};

class AddTemplateFolderAgreementCmdFactory
    : public AgreementCmdFactory<AddTemplateFolderAgreementCommand, SessionSource::Connection>
{
public:
    QString name() override { return QStringLiteral("command::create_folder_template_agreement"); }
};

class RemoveTemplateAgreementCmdFactory
    : public AgreementCmdFactory<RemoveTemplateAgreementCommand, SessionSource::Connection>
{
public:
    QString name() override { return QStringLiteral("command::remove_template_agreement"); }
};

class UpdateTemplatePermissionAgreementCmdFactory
    : public AgreementCmdFactory<UpdateTemplatePermissionAgreementCommand, SessionSource::Connection>
{
public:
    QString name() override { return QStringLiteral("command::update_template_permission_agreement"); }
};

class AddTemplateAgreementCmdFactory
    : public AgreementCmdFactory<AddTemplateAgreementCommand, SessionSource::Connection>
{
public:
    QString name() override { return QStringLiteral("command::add_template_agreement"); }
};
