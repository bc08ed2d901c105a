#pragma once

#include "records/fulluserinfo.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

// Creates a group under a company, or renames and describes a group. The
// dialog stores the group itself; the caller reads the stored record with
// getInfo() once the dialog was accepted.
class CreateEditGroupDlg : public QDialog
{
    Q_OBJECT

public:
    // mode true creates a group under parentId (groupId is not read); false
    // edits the group groupId (parentId is not read).
    CreateEditGroupDlg(bool mode, qint64 groupId, qint64 parentId, QWidget* parent = nullptr);

    FullUserInfo getInfo() const { return m_info; }

public slots:
    void slotSave();

private:
    void saveNew(const QString& name);
    void saveEdited(const QString& name);

    QLineEdit* m_name;
    QPlainTextEdit* m_desc;
    QLineEdit* m_root;
    bool m_create;
    QString m_oldName;
    FullUserInfo m_info;
    qint64 m_parentId;
};
