#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QLineEdit;
class QTreeWidget;

// The one-shot import of the network edition's estimates into the storage,
// run in this process on the storage database, so only while the service is
// stopped. The author is found by login among the users page's tree items.
class ImportWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    // usersTree: the users page's tree, not owned; its leaf items hold the
    // record id under role 256 and the login under role 258.
    ImportWidget(QTreeWidget* usersTree, QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotImportFromNet();
    void slotImportFromNet_SelectFile();

private:
    QLineEdit* m_file = nullptr;
    QLineEdit* m_login = nullptr;
    QTreeWidget* m_usersTree = nullptr;
};
