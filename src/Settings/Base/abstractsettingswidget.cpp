/*
 * Gives a settings page its defaults: 3-pixel margins, null title and description strings, and a
 * refresh that does nothing until overridden.
 */
#include "Settings/Base/abstractsettingswidget.h"

AbstractSettingsWidget::AbstractSettingsWidget(QWidget* parent)
    : QWidget(parent)
{
    setContentsMargins(3, 3, 3, 3);
}

AbstractSettingsWidget::~AbstractSettingsWidget() = default;

QString AbstractSettingsWidget::description() const
{
    return QString();
}

QString AbstractSettingsWidget::title() const
{
    return QString();
}

void AbstractSettingsWidget::refresh()
{
}
