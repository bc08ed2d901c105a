#pragma once

#include "records/fulluserinfo.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

// Creates a company with its own status schema, or changes a company and
// gives its schema the new name. The dialog stores its changes itself; the
// caller reads the stored record with getInfo() once it was accepted.
class CreateEditCompanyDlg : public QDialog
{
    Q_OBJECT

public:
    // mode true creates a company (companyId is not read); false edits the
    // company companyId.
    CreateEditCompanyDlg(bool mode, qint64 companyId, QWidget* parent = nullptr);

    FullUserInfo getInfo() const { return m_info; }

public slots:
    void slotSave();

private:
    void saveNew(const QString& name);
    void saveEdited(const QString& name);
    bool renameSchema(const QString& name);

    QLineEdit* m_name;
    QPlainTextEdit* m_desc;
    QLineEdit* m_root;
    QCheckBox* m_saveWithExit;
    bool m_create;
    QString m_oldName;
    FullUserInfo m_info;
};
