/*
 * Turns plain text into HTML fit for a table cell.
 */
#include "Notifications/mailutils.h"

namespace MailUtils {

QString toHtml(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("&nbsp;") : text.toHtmlEscaped();
}

} // namespace MailUtils
