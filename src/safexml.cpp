#include "safexml.h"

#include "serversettings.h"

#include <QXmlStreamReader>

namespace SafeXml {

namespace {

// The index just past the first terminator at or after from; the text's end
// when there is none.
int indexPast(const QString& text, QLatin1String terminator, int from)
{
    const int at = text.indexOf(terminator, from);
    return at < 0 ? text.size() : at + terminator.size();
}

// One piece of markup: from its "<" to the first ">" outside quotes.
struct Markup
{
    int end = 0; // just past the ">", or the text's end
    int quotedValues = 0; // one per attribute in a well-formed start tag
    bool bracket = false; // a "[" outside quotes: a document type's subset
};

Markup readMarkup(const QString& text, int at)
{
    Markup markup;
    for (int i = at + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('>')) {
            markup.end = i + 1;
            return markup;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            ++markup.quotedValues;
            const int close = text.indexOf(c, i + 1);
            if (close < 0)
                break;
            i = close;
        } else if (c == QLatin1Char('[')) {
            markup.bracket = true;
        }
    }
    markup.end = text.size();
    return markup;
}

// One pass over the text, before any XML reader sees it, for shapes that
// make Qt's readers slower than linear and that no client sends: the stream
// reader (and the DOM reader with namespaces) compares each attribute of an
// element with all the others before it, so an element with 32 000
// attributes holds a reader for seconds and a 64 MiB one for hours. The pass
// follows the markup just far enough to tell a tag's attributes from text,
// comments, processing instructions and character data, the way a reader
// does for well-formed text; where it differs the text is malformed, and a
// reader stops at the first fault. A document type with an internal subset
// is refused here already, as requests never carry one.
Scan scanShape(const QString& text, QString* reason)
{
    const int maxAttributes = SafeXml::maxAttributes();
    int at = 0;
    while ((at = text.indexOf(QLatin1Char('<'), at)) >= 0) {
        const QStringRef rest = text.midRef(at);
        if (rest.startsWith(QLatin1String("<!--"))) {
            at = indexPast(text, QLatin1String("-->"), at + 4);
        } else if (rest.startsWith(QLatin1String("<![CDATA["))) {
            at = indexPast(text, QLatin1String("]]>"), at + 9);
        } else if (rest.startsWith(QLatin1String("<?"))) {
            at = indexPast(text, QLatin1String("?>"), at + 2);
        } else {
            const Markup markup = readMarkup(text, at);
            if (markup.bracket && rest.startsWith(QLatin1String("<!"))) {
                *reason = QStringLiteral("document type with declarations");
                return Scan::Unsafe;
            }
            if (markup.quotedValues > maxAttributes) {
                *reason = QStringLiteral("element with more than %1 attributes").arg(maxAttributes);
                return Scan::Unsafe;
            }
            at = markup.end;
        }
    }
    return Scan::Safe;
}

// The nodes a token makes in a DOM tree: the DOM reader drops white space
// alone between elements, and keeps an XML declaration as an instruction.
int nodesOf(const QXmlStreamReader& reader)
{
    switch (reader.tokenType()) {
    case QXmlStreamReader::StartDocument:
        return reader.documentVersion().isEmpty() ? 0 : 1;
    case QXmlStreamReader::StartElement:
        return 1 + reader.attributes().size();
    case QXmlStreamReader::Characters:
        return reader.isWhitespace() && !reader.isCDATA() ? 0 : 1;
    case QXmlStreamReader::Comment:
    case QXmlStreamReader::ProcessingInstruction:
    case QXmlStreamReader::EntityReference:
        return 1;
    default:
        return 0;
    }
}

} // namespace

int maxAttributes()
{
    // Read once: the settings store is a file, and requests come often.
    static const int bound = ServerSettings::getRequestMaxAttributes();
    return bound;
}

int maxNodes()
{
    static const int bound = ServerSettings::getRequestMaxNodes();
    return bound;
}

// After the shape scan, streams through the text once, without building
// anything, before the DOM reader sees it: a declared entity could expand
// without bound, deep nesting costs the DOM reader stack, and each node the
// tree would hold costs it a few hundred bytes, so the count stops past the
// bound and a text of millions of nodes costs no more than one at it. An
// internal document type subset is refused whole, as requests never carry
// one. The stream reader is the stricter of the two, so what it cannot read
// is not read at all.
Scan scan(const QString& text, QString* reason)
{
    if (scanShape(text, reason) == Scan::Unsafe)
        return Scan::Unsafe;
    if (text.contains(QLatin1String("<!ENTITY"))) {
        *reason = QStringLiteral("entity declaration");
        return Scan::Unsafe;
    }
    // The stream reader takes no name with "::" (every request root has
    // one), even without namespace processing; the structure stays the same.
    QXmlStreamReader reader(QString(text).replace(QLatin1String("::"), QLatin1String("__")));
    reader.setNamespaceProcessing(false);
    const int maxNodes = SafeXml::maxNodes();
    int depth = 0;
    int nodes = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (reader.text().contains(QLatin1Char('[')) || !reader.entityDeclarations().isEmpty()) {
                *reason = QStringLiteral("document type with declarations");
                return Scan::Unsafe;
            }
            break;
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxDepth) {
                *reason = QStringLiteral("elements nested deeper than %1").arg(kMaxDepth);
                return Scan::Unsafe;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
        nodes += nodesOf(reader);
        if (nodes > maxNodes) {
            *reason = QStringLiteral("more than %1 nodes").arg(maxNodes);
            return Scan::TooManyNodes;
        }
    }
    return reader.hasError() ? Scan::NotXml : Scan::Safe;
}

bool isSafe(const QString& text, QString* reason)
{
    switch (scan(text, reason)) {
    case Scan::Safe:
        return true;
    case Scan::NotXml:
        // The stream reader stops at the first flaw, so the depth bound has
        // not been checked past it; the DOM reader would go on reading.
        *reason = QStringLiteral("not well-formed XML");
        return false;
    case Scan::Unsafe:
    case Scan::TooManyNodes:
        return false;
    }
    return false;
}

} // namespace SafeXml
