#pragma once

#include <QString>
#include <QWidget>

// A page of the settings window. The window shows the title on the page's
// box and the description, when there is one, in the "Описание" box, and
// calls refresh each time the page is chosen; it calls nothing else, so
// any such widget can be a page.
class AbstractSettingsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AbstractSettingsWidget(QWidget* parent = nullptr);
    ~AbstractSettingsWidget() override;

    virtual QString description() const;
    virtual QString title() const;
    // Reloads what the page shows.
    virtual void refresh();
};
