#pragma once

#include <QString>

// The texts of the server's letters.
namespace MailUtils {

// A table cell's text: HTML-escaped (& < > "), or "&nbsp;" when empty so the
// cell keeps its frame.
QString toHtml(const QString& text);

} // namespace MailUtils
