#include "Utils/Sql/paramslist.h"

#include "utils.h"

namespace {

const QString kSeparator = QStringLiteral("##");
const QString kEscapedSeparator = QStringLiteral("\\##");

// Every "##" that is not already escaped gets its backslash.
QString escapeSeparators(const QString& item)
{
    QString result;
    result.reserve(item.size());
    for (int i = 0; i < item.size(); ++i) {
        const bool escaped = i > 0 && item.at(i - 1) == QLatin1Char('\\');
        if (!escaped && item.midRef(i).startsWith(kSeparator)) {
            result += kEscapedSeparator;
            ++i;
        } else {
            result += item.at(i);
        }
    }
    return result;
}

// Whether item, written before next, reads back as itself and leaves next
// to be read from its start. The splitter takes a backslash right before a
// separator as its escape, gives a "#" right before one to the separator, and
// reads "###" at the start of a piece as a "#" and a separator, so an item
// ending in a backslash or a bare "#", or an empty one or one ending in an
// escape before a "#", would shift the items after it.
bool readsApart(const QString& item, const QString& next, bool nextIsLast)
{
    // Neighbours that end and start cleanly; the escape in the first makes
    // the splitter take its escape-aware road, as a column with one escaped
    // name anywhere does.
    static const QString lead = QStringLiteral("\\##x");
    static const QString tail = QStringLiteral("x");
    QString text = lead + kSeparator + item + kSeparator + next;
    QStringList expected{lead, item, next};
    if (!nextIsLast) {
        text += kSeparator + tail;
        expected << tail;
    }
    return Utils::splitEscaped(text, kSeparator) == expected;
}

} // namespace

namespace ParamsList {

QString join(const QStringList& items)
{
    QStringList written;
    for (const QString& item : items)
        written << escapeSeparators(item);
    // From the end, so that each item is weighed against the final form of
    // the one after it. A blank at its end always keeps an item apart.
    for (int i = written.size() - 2; i >= 0; --i) {
        if (!readsApart(written.at(i), written.at(i + 1), i + 2 == written.size()))
            written[i] += QLatin1Char(' ');
    }
    return written.join(kSeparator);
}

QStringList split(const QString& column)
{
    if (column.isEmpty())
        return {};
    return Utils::splitEscaped(column, kSeparator);
}

QStringList readItems(const QString& text)
{
    QStringList items = Utils::splitEscaped(text, kSeparator);
    for (QString& item : items)
        item = unescape(item);
    return items;
}

QString unescape(QString item)
{
    return item.replace(kEscapedSeparator, kSeparator);
}

} // namespace ParamsList
