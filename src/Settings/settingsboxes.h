#pragma once

class QWidget;

// The message boxes the settings pages share.
namespace SettingsBoxes {

// The store refused a write: the usual cause is a GUI started without the
// rights to the machine-wide settings.
void showSaveFailure(QWidget* parent);

} // namespace SettingsBoxes
