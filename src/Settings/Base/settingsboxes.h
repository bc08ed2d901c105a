#pragma once

class QString;
class QWidget;

// The message boxes the settings pages and their dialogs share.
namespace SettingsBoxes {

// The store refused a write: the usual cause is a GUI started without the
// rights to the machine-wide settings.
void showSaveFailure(QWidget* parent);

// A write to the storage database, a directory call or an import failed; the
// page shows what is stored. `what` completes "Не удалось …", e.g.
// "создать пользователя".
void showFailure(QWidget* parent, const QString& what);

} // namespace SettingsBoxes
