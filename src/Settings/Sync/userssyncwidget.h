#pragma once

#include "Settings/Base/abstractsettingswidget.h"

#include <QMessageBox>

#include <functional>

class QAction;
class QCheckBox;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimeEdit;
class QToolBar;

// The settings window's page "Синхронизация": the four domain settings, the
// domains table of the storage database, a synchronisation run by hand, and
// what the running service is told of the changes. Everything is stored as it
// changes: a setting when its control changes, a domain row when one of its
// cells does.
class UsersSyncWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    // The columns of the domains table.
    enum Column { NameColumn = 0, DnColumn = 1, LoginColumn = 2, PasswordColumn = 3, ColumnCount = 4 };
    // The column 0 item keeps the row's domain id; every item keeps its text
    // as last loaded or saved, to undo a save that failed.
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kSavedTextRole = Qt::UserRole + 1;
    // How long the time field waits after its last change before it is
    // stored and the service told.
    static constexpr int kSyncTimeDelayMs = 1000;

    // Asks the administrator a yes/no question (title, text).
    using Question = std::function<QMessageBox::StandardButton(QWidget*, const QString&, const QString&)>;
    // Delivers a control code to the running service.
    using ControlCodeSender = std::function<void(int)>;

    explicit UsersSyncWidget(QWidget* parent = nullptr);
    ~UsersSyncWidget() override;

    QString title() const override;

    void setQuestion(Question question);
    void setControlCodeSender(ControlCodeSender sender);

    // Base64 of the password's UTF-8 bytes, as the domains table holds it,
    // and back (the bytes up to the first zero byte).
    static QString encodePassword(const QString& password);
    static QString decodePassword(const QVariant& stored);

signals:
    void signalUpdateUsers();

public slots:
    // Shows the domains as stored (after a restore replaced them). A table
    // that cannot be read stays as it is; false then.
    bool reload();

    void slotSyncButtonClicked();
    void slotSyncTimeChanged();
    void slotAutoSyncChecked(bool checked);
    void slotDomainNameChecked(bool checked);
    void slotCreateWithUpdateChecked(bool checked);
    void slotAdd();
    void slotRemove();
    void slotDomainsEdit(QTableWidgetItem* item);
    void slotUseDomainAuth();

private:
    // What a domain's failed run means to the administrator.
    static QString failureText(int code);
    void buildLayout();
    void loadDomains();
    bool fillDomains();
    void showDomainGone();
    void connectControls();
    void setRowItems(int row, qint64 id, const QStringList& texts);
    void sendControlCode(int code);

    QCheckBox* m_useDomainAuth = nullptr;
    QPushButton* m_updateCache = nullptr;
    QCheckBox* m_autoSync = nullptr;
    QTimeEdit* m_syncTime = nullptr;
    QCheckBox* m_createWithUpdate = nullptr;
    QPushButton* m_syncNow = nullptr;
    QToolBar* m_toolBar = nullptr;
    QAction* m_add = nullptr;
    QAction* m_remove = nullptr;
    QTableWidget* m_domains = nullptr;

    Question m_question;
    ControlCodeSender m_sendControlCode;
};
