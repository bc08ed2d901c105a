#pragma once

#include <QIcon>
#include <QString>

// The small pictures of the journal dialogs, drawn here: a coloured sheet or
// folder with a letter, so the GUI carries no image files of its own.
namespace JournalIcons {

enum class Shape { Folder, Sheet, Calendar, User, CheckAll, UncheckAll, Window };

QIcon make(Shape shape, const QColor& colour = QColor(), const QString& letter = QString());

} // namespace JournalIcons
