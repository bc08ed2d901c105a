/*
 * Gives the edit commands one way to read a change set, test a permission mask, prepare history
 * values and paths, and refuse a request. The bound check and the reader share one tag, so both
 * look at the same children.
 */
#include "Commands/EditCommands/editcommon.h"

#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/refusedrequest.h"
#include "records/requestlist.h"
#include "records/sessionuserinfo.h"

#include <QDateTime>
#include <QDomElement>

namespace {

// The document manager's code for an unknown document or a failed write.
const int kNotStoredCode = 4;
const int kUnknownMask = 255;

} // namespace

namespace EditCommon {

QString nowStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
}

QString escapeParam(const QString& value)
{
    QString escaped = value;
    // For example, a##b becomes a\##b, while a single # stays as it is.
    return escaped.replace(QStringLiteral("##"), QStringLiteral("\\##"));
}

QString userPath(qint64 id, const SessionUserInfo& user)
{
    // The path goes in holding the session's root and is completed in place; on failure whatever
    // it holds is dropped for an empty string.
    QString path = user.root;
    if (!DocumentsCache::instance()->getPath(id, path, false))
        return QString();
    return path;
}

bool grants(int mask, int bit)
{
    // Both special masks need their own test: -1 has all its bits set and 255 the low eight, so
    // the bit test alone would grant access.
    return mask >= 0 && mask != kUnknownMask && (mask & bit);
}

int clientMask(int mask)
{
    return mask & 0xff;
}

QString notStored()
{
    return CmdCreator::informationError(kNotStoredCode, true);
}

namespace {

const QString& changeTag()
{
    static const QString tag = QStringLiteral("doc_changeset");
    return tag;
}

} // namespace

QList<DocChangeInfo> readChangeSet(const QDomElement& request)
{
    const QString& tag = changeTag();
    QList<DocChangeInfo> changes;
    for (QDomElement child = request.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag)) {
        DocChangeInfo change;
        change.fromXml(child);
        changes << change;
    }
    return changes;
}

bool changeSetFits(const QDomElement& request)
{
    return RequestList::childrenWithin(request, changeTag());
}

Command* refusedRequest(const QMetaObject& command)
{
    return new RefusedRequest(command, notStored());
}

} // namespace EditCommon
