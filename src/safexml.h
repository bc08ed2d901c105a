#pragma once

#include <QString>

// Whether a text from outside may be given to Qt's XML readers at all. Those
// readers take time quadratic in an element's attributes, a declared entity
// may expand without bound, deep nesting costs the DOM reader stack, and a
// DOM tree costs a few hundred bytes a node, some 50 times the text that
// makes it: a text of such a shape is refused first, in time linear in the
// text. For every reader of XML from outside: the requests of both channels,
// the SOAP bodies, and the texts that requests carry within them.
namespace SafeXml {

// Nesting deeper than this is refused.
constexpr int kMaxDepth = 64;

// The most attributes one element may carry
// (ServerSettings::getRequestMaxAttributes(), read once).
int maxAttributes();

// The most nodes a text may make in a DOM tree: its elements, attributes,
// comments, processing instructions and pieces of text other than white
// space alone (ServerSettings::getRequestMaxNodes(), read once).
int maxNodes();

enum class Scan {
    Safe,
    // A shape refused, with the reason.
    Unsafe,
    // Well-formed and of a safe shape as far as it was read, but with more
    // than maxNodes() nodes: the counting stopped there.
    TooManyNodes,
    // Not well-formed: past its first flaw nothing was checked.
    NotXml,
};

// No element with more than maxAttributes() attributes (checked first), no
// declared entity, no internal document type subset, elements nested
// kMaxDepth deep at most, and at most maxNodes() nodes.
Scan scan(const QString& text, QString* reason);

// scan() found it Safe: well-formed throughout as well (past a flaw the scan
// sees nothing, while the DOM reader may read on). Otherwise false, with the
// reason.
bool isSafe(const QString& text, QString* reason);

} // namespace SafeXml
