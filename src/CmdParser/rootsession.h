#pragma once

#include <QChar>
#include <QString>

#include <cstring>

// The "session_id" of a request's root element, and the root's tag, found
// before the request is read: the text is looked at from its start to the
// end of the root's start tag at most, a character at a time through at(i)
// (i below length), so a caller may look at it in place in the bytes it came
// in, and nothing is built or copied but the id or the tag. The id may stand
// anywhere in the start tag, also behind a list of thousands of ids in
// another attribute.
//
// Before the root may come white space, the XML declaration, comments,
// processing instructions and a document type without declarations. The id
// is empty when the start tag holds no such attribute, ends or is cut off
// before it, or is not well formed up to it, and for a value longer than
// kMaxLength or holding a reference, which no session id has. The tag is
// empty when no root is found, and for one longer than kMaxLength, which no
// request root has.
namespace RootSession {

constexpr int kMaxLength = 256;

template <typename CharAt>
class Scanner
{
public:
    Scanner(const CharAt& at, int length)
        : m_at(at)
        , m_length(length)
    {
    }

    QString tag()
    {
        if (!skipToRoot())
            return QString();
        const int name = m_i;
        skipName();
        return valueOf(name, m_i);
    }

    QString sessionId()
    {
        if (!skipToRoot())
            return QString();
        skipName();
        for (;;) {
            const bool spaced = skipSpace();
            if (atEnd() || is('>') || is('/') || !spaced)
                return QString();
            const int name = m_i;
            skipName();
            const bool wanted = matches(name, m_i, "session_id");
            skipSpace();
            if (!is('='))
                return QString();
            ++m_i;
            skipSpace();
            if (!is('"') && !is('\''))
                return QString();
            const QChar quote = m_at(m_i++);
            const int value = m_i;
            while (!atEnd() && m_at(m_i) != quote)
                ++m_i;
            if (atEnd())
                return QString();
            const int end = m_i++;
            if (wanted)
                return valueOf(value, end);
        }
    }

private:
    bool atEnd() const { return m_i >= m_length; }
    bool is(char c) const { return !atEnd() && m_at(m_i) == QLatin1Char(c); }
    static bool isSpace(QChar c)
    {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    }
    bool startsWith(const char* text) const
    {
        for (int k = 0; text[k]; ++k) {
            if (m_i + k >= m_length || m_at(m_i + k) != QLatin1Char(text[k]))
                return false;
        }
        return true;
    }
    // Whether any was there.
    bool skipSpace()
    {
        const int from = m_i;
        while (!atEnd() && isSpace(m_at(m_i)))
            ++m_i;
        return m_i > from;
    }
    // False when the text ends before end.
    bool skipPast(const char* end)
    {
        for (; !atEnd(); ++m_i) {
            if (startsWith(end)) {
                m_i += int(std::strlen(end));
                return true;
            }
        }
        return false;
    }
    void skipName()
    {
        while (!atEnd() && !isSpace(m_at(m_i)) && !is('=') && !is('>') && !is('/'))
            ++m_i;
    }
    // Up to just past the "<" of the root.
    bool skipToRoot()
    {
        if (!atEnd() && m_at(m_i).unicode() == 0xFEFF)
            ++m_i;
        for (;;) {
            skipSpace();
            if (startsWith("<?")) {
                if (!skipPast("?>"))
                    return false;
            } else if (startsWith("<!--")) {
                m_i += 4;
                if (!skipPast("-->"))
                    return false;
            } else if (startsWith("<!")) {
                // A document type; one with declarations is never read.
                for (; !is('>'); ++m_i) {
                    if (atEnd() || is('['))
                        return false;
                }
                ++m_i;
            } else if (is('<')) {
                ++m_i;
                return true;
            } else {
                return false;
            }
        }
    }
    bool matches(int from, int to, const char* name) const
    {
        if (to - from != int(std::strlen(name)))
            return false;
        for (int k = from; k < to; ++k) {
            if (m_at(k) != QLatin1Char(name[k - from]))
                return false;
        }
        return true;
    }
    QString valueOf(int from, int to) const
    {
        if (to - from > kMaxLength)
            return QString();
        QString value;
        value.reserve(to - from);
        for (int k = from; k < to; ++k) {
            const QChar c = m_at(k);
            if (c == QLatin1Char('&') || c == QLatin1Char('<'))
                return QString();
            value += c;
        }
        return value;
    }

    const CharAt& m_at;
    const int m_length;
    int m_i = 0;
};

template <typename CharAt>
QString idIn(const CharAt& at, int length)
{
    return Scanner<CharAt>(at, length).sessionId();
}

inline QString idIn(const QString& text)
{
    return idIn([&text](int i) { return text.at(i); }, text.size());
}

inline QString tagIn(const QString& text)
{
    const auto at = [&text](int i) { return text.at(i); };
    return Scanner<decltype(at)>(at, text.size()).tag();
}

} // namespace RootSession
