#pragma once

#include <QList>
#include <QMap>
#include <QString>

// A document's code built from the code mask the administrator sets: literal
// text with the tokens "<ID>" (the document id), "<YYYY>" (the date text the
// caller passes) and "<n>" (the value of attribute n of the document).
namespace DocCodeMask {

// The setting document_code_mask_mapped as it is now (read again once its
// file has changed), or the one a SameMask of the calling thread holds.
QString getMask();

// While one lives, getMask() on the thread that made it gives the mask as it
// was when it was made: an operation that makes tens of thousands of
// documents (a copy) asks the setting once, and all of them take one mask.
class SameMask
{
public:
    SameMask();
    ~SameMask();

    const QString& mask() const { return m_mask; }

private:
    Q_DISABLE_COPY(SameMask)

    QString m_mask;
    SameMask* m_outer;
};
// The attribute ids the mask names, in order, repeats kept.
QList<qint64> extractAttrIds(const QString& mask);
// Those ids joined by ";;;".
QString getMaskAttrIds(const QString& mask);
// Whether a document of the kind gets its code from the mask: never for an
// empty mask or kind 0; otherwise when every attribute the mask names exists
// and applies to the kind.
bool appliesToDocType(const QString& mask, int docType);
// The mask with its tokens replaced; empty when a bracket of the mask is
// not part of a distinct token that has a value. A document id of -1 (not
// given yet) leaves "<ID>" in place.
QString makeCode(const QString& mask, const QMap<qint64, QString>& attrValues, qint64 docId,
                 const QString& date);

} // namespace DocCodeMask
