#include "Cache/historyentry.h"

#include "utils.h"

namespace {

const QString kSeparator = QStringLiteral("##");

// Every "##" that is not already escaped gets its backslash.
QString escapeSeparators(const QString& param)
{
    QString result;
    result.reserve(param.size());
    for (int i = 0; i < param.size(); ++i) {
        const bool escaped = i > 0 && param.at(i - 1) == QLatin1Char('\\');
        if (!escaped && param.midRef(i).startsWith(kSeparator)) {
            result += QLatin1Char('\\') + kSeparator;
            ++i;
        } else {
            result += param.at(i);
        }
    }
    return result;
}

// Whether param, written before next, reads back as itself and leaves next
// to be read from its start. The splitter takes a backslash right before a
// separator as its escape, gives a "#" right before one to the separator, and
// reads "###" at the start of a piece as a "#" and a separator, so a param
// ending in a backslash or a bare "#", or an empty one or one ending in an
// escape before a "#", would shift the params after it.
bool readsApart(const QString& param, const QString& next, bool nextIsLast)
{
    // Neighbours that end and start cleanly; the escape in the first makes
    // the splitter take its escape-aware road, as a column with one escaped
    // name anywhere does.
    static const QString lead = QStringLiteral("\\##x");
    static const QString tail = QStringLiteral("x");
    QString text = lead + kSeparator + param + kSeparator + next;
    QStringList expected{lead, param, next};
    if (!nextIsLast) {
        text += kSeparator + tail;
        expected << tail;
    }
    return Utils::splitEscaped(text, kSeparator) == expected;
}

} // namespace

QString HistoryEntry::joinParams(const QStringList& params)
{
    QStringList written;
    for (const QString& param : params)
        written << escapeSeparators(param);
    // From the end, so that each param is weighed against the final form of
    // the one after it. A blank at its end always keeps a param apart.
    for (int i = written.size() - 2; i >= 0; --i) {
        if (!readsApart(written.at(i), written.at(i + 1), i + 2 == written.size()))
            written[i] += QLatin1Char(' ');
    }
    return written.join(kSeparator);
}

QStringList HistoryEntry::splitParams(const QString& column)
{
    if (column.isEmpty())
        return {};
    return Utils::splitEscaped(column, kSeparator);
}
