#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QAction;
class QCheckBox;
class QComboBox;
class QPushButton;
class StatusesTree;

// The settings page "Статусы": the status schemas of the storage database,
// the general one and one per company. The tree edits the chosen schema; a
// company's schema may follow the general one instead, or take a copy of
// its statuses. Changes are written at once; the service is not told.
class StatusesSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit StatusesSettingsWidget(QWidget* parent = nullptr);
    ~StatusesSettingsWidget() override;

    void refresh() override;

public slots:
    void slotShowWorkDays();
    void slotStatusRelations();
    void slotCompanyComboChanged(int index);
    void slotGeneralStateChanged(int state);
    void slotCopyGeneralSchema();

private:
    void loadSchemas();
    qint64 currentSchemaId() const;
    void lockEditing(bool locked);

    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_relations = nullptr;
    QPushButton* m_workDays = nullptr;
    QAction* m_addStatus = nullptr;
    QAction* m_addGroup = nullptr;
    QCheckBox* m_useGeneral = nullptr;
    StatusesTree* m_tree = nullptr;
    QComboBox* m_schemas = nullptr;
};
