/*
 * Turns a mask of literal text and bracketed tokens into a document's code. getMask() supplies the
 * mask, appliesToDocType() checks it against the attribute definitions and makeCode() puts the
 * values in. The last two take the mask as an argument, so one getMask() result should serve both.
 */
#include "Cache/doccodemask.h"

#include "Cache/docattrscache.h"
#include "records/docinfo.h"
#include "serversettings.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const qint64 kIdNotGiven = -1;

// The innermost live SameMask of this thread, not owned, or null. Being per thread, it needs no
// lock.
thread_local DocCodeMask::SameMask* t_sameMask = nullptr;

QString token(const QString& name)
{
    return QLatin1Char('<') + name + QLatin1Char('>');
}

} // namespace

namespace DocCodeMask {

QString getMask()
{
    return t_sameMask ? t_sameMask->mask() : ServerSettings::getDocumentCodeMaskMapped();
}

// getMask() runs before this object is installed, so a nested SameMask takes the outer one's mask
// rather than asking the setting again.
SameMask::SameMask()
    : m_mask(getMask())
    , m_outer(t_sameMask)
{
    t_sameMask = this;
}

SameMask::~SameMask()
{
    // Objects on one thread must end in the reverse order of their making, as locals do, or the
    // pointer would be left on a destroyed one.
    t_sameMask = m_outer;
}

QList<qint64> extractAttrIds(const QString& mask)
{
    static const QRegularExpression attributeToken(QStringLiteral("<([0-9]+)>"));
    QList<qint64> ids;
    // Searching on from one character past the last match's start finds each token once:
    // "<12>-<7>-<12>" gives 12, 7, 12, while "<ID>" has no digits and is passed over.
    for (QRegularExpressionMatch match = attributeToken.match(mask); match.hasMatch();
         match = attributeToken.match(mask, match.capturedStart() + 1))
        ids << match.captured(1).toLongLong();
    return ids;
}

QString getMaskAttrIds(const QString& mask)
{
    QStringList texts;
    for (qint64 id : extractAttrIds(mask))
        texts << QString::number(id);
    return texts.join(QStringLiteral(";;;"));
}

bool appliesToDocType(const QString& mask, int docType)
{
    if (mask.isEmpty() || docType == DocInfo::Folder)
        return false;
    const QList<qint64> ids = extractAttrIds(mask);
    if (ids.isEmpty())
        return true;
    const QList<DocAttributeInfo> attributes = DocAttrsCache::instance()->getAttributes();
    for (qint64 id : ids) {
        const auto attribute = std::find_if(attributes.cbegin(), attributes.cend(),
                                            [id](const DocAttributeInfo& defined) { return defined.id == id; });
        if (attribute == attributes.cend() || !attribute->doc_types.contains(docType))
            return false;
    }
    return true;
}

// Every recognised token adds the two brackets it spans; the code stands
// only when that accounts for every bracket of the mask.
QString makeCode(const QString& mask, const QMap<qint64, QString>& attrValues, qint64 docId, const QString& date)
{
    QString code = mask;
    int found = 0;
    const QList<QPair<QString, QString>> named{
        {QStringLiteral("ID"), docId == kIdNotGiven ? QString() : QString::number(docId)},
        {QStringLiteral("YYYY"), date},
    };
    for (const auto& [name, value] : named) {
        if (!code.contains(token(name)))
            continue;
        // Counted once per name, however often it occurs, and even when the value is empty and the
        // token stays.
        found += 2;
        if (!value.isEmpty())
            code.replace(token(name), value);
    }
    for (auto it = attrValues.cbegin(); it != attrValues.cend(); ++it) {
        const QString attribute = token(QString::number(it.key()));
        // Unlike the named tokens, an attribute with an empty value is not counted, which makes
        // the final comparison fail.
        if (it.value().isEmpty() || !code.contains(attribute))
            continue;
        found += 2;
        code.replace(attribute, it.value());
    }
    // Taken from the mask, as values may bring brackets of their own into the code. For
    // "A-<ID>-<5>" with id 42 and "B" for attribute 5, both counts are 4 and the code is "A-42-B";
    // without a value for 5, found is 2 and the result is empty.
    const int brackets = mask.count(QLatin1Char('<')) + mask.count(QLatin1Char('>'));
    return found == brackets ? code : QString();
}

} // namespace DocCodeMask
