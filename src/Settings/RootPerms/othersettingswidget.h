#pragma once

#include "Settings/Base/abstractsettingswidget.h"

#include <functional>

class PermsWidget;
class QPushButton;

// The settings page "Правила добавления документов": the rights everybody
// has on the root folder and those an author gets on the folders it makes.
// "Применить" stores both and tells the running service.
class OtherSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    using RequestSender = std::function<bool(const QString& request)>;

    explicit OtherSettingsWidget(QWidget* parent = nullptr);
    ~OtherSettingsWidget() override;

    QString title() const override;
    QString description() const override;

    // Where the request goes; the running service's command port by default.
    void setRequestSender(RequestSender sender);

private slots:
    void slotSaveRootPermissions();

private:
    void loadRootPermissions();

    PermsWidget* m_all = nullptr;
    PermsWidget* m_owner = nullptr;
    QPushButton* m_apply = nullptr;
    RequestSender m_send;
};
