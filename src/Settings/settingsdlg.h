#pragma once

#include <QDialog>
#include <QMap>

class AbstractSettingsWidget;
class GridTreeWidget;
class QGroupBox;
class QLabel;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class UsersWidget;

// The administration GUI's main window: a tree of page captions, the chosen
// page in a box titled with the page's title and, when the page has one, its
// help text in the "Описание" box. Every page is built once, with the window;
// a click on a caption only switches which page shows. Database errors that
// the reporting SqlUtils announces appear as an error box.
class SettingsDlg : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDlg(QWidget* parent = nullptr);
    ~SettingsDlg() override;

    // The page shown now (the empty page when no caption is chosen).
    AbstractSettingsWidget* currentPage() const;

public slots:
    void slotSettingsItemChanged();
    void showErrorBox(const QString& caption, const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitDescription();
    // Adds page under caption; under the top-level caption group when group
    // is not empty (the group caption is made, expanded and without a page,
    // when it is not there yet). Returns the page.
    template <typename Page>
    Page* addPage(const QString& group, const QString& caption, Page* page)
    {
        registerPage(group, caption, page);
        return page;
    }
    void registerPage(const QString& group, const QString& caption, AbstractSettingsWidget* page);
    QTreeWidgetItem* groupItem(const QString& caption);

    GridTreeWidget* m_tree = nullptr;
    QStackedWidget* m_stack = nullptr;
    QGroupBox* m_pageBox = nullptr;
    QGroupBox* m_descriptionBox = nullptr;
    QLabel* m_description = nullptr;
    // Reloaded after a synchronisation or a restore changed the users.
    UsersWidget* m_users = nullptr;
    // Caption items to pages; the null item holds the empty page.
    QMap<QTreeWidgetItem*, AbstractSettingsWidget*> m_pages;
};
