#include "requestlog.h"

#include <QRegularExpression>

namespace Utils {

QString requestTextForLog(const QString& text)
{
    // Cut first, so the pattern runs over a short text whatever the peer
    // sent; a value cut open at the end is masked all the same.
    QString shown = text.left(kRequestLogLength);
    static const QRegularExpression secret(
        QStringLiteral("([\\w:.-]*(?:pass|pwd)[\\w:.-]*\\s*=\\s*)(\"[^\"]*\"?|'[^']*'?|[^\\s>/]*)"),
        QRegularExpression::CaseInsensitiveOption);
    shown.replace(secret, QStringLiteral("\\1\"***\""));
    if (text.size() > kRequestLogLength)
        shown += QStringLiteral("... (%1 characters)").arg(text.size());
    return shown;
}

} // namespace Utils
