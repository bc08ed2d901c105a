#pragma once

class QDialog;
class QString;

namespace AdminDialogLook {

// The title, the program's icon and no context-help button: what every
// administrator dialog shares.
void apply(QDialog* dialog, const QString& title);

} // namespace AdminDialogLook
