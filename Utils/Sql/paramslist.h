#pragma once

#include <QString>
#include <QStringList>

// The "##"-joined lists of the stored rows (document history params, journal
// params and document summaries). Written through join(), a value holding
// "##" stays one item: its "##" is stored as "\##".
namespace ParamsList {

// The items joined with "##". A "##" inside an item is written "\##" (one the
// caller escaped already stays as it is), and an item that would fuse with
// the separator after it (it ends in a backslash or a bare "#", or is empty
// before a "#") gets a blank at its end, so split() always gives back as many
// items as were joined, each in its own place.
QString join(const QStringList& items);

// The items of a stored column, their escapes kept; empty for an empty or
// NULL column.
QStringList split(const QString& column);

// The items of a stored text as people read them: split at every "##" that
// is not escaped, each item's "\##" shown as "##". An empty text is one empty
// item.
QStringList readItems(const QString& text);

// "\##" shown as "##".
QString unescape(QString item);

} // namespace ParamsList
