#include "Commands/ConclusionCommands/conclusionrequest.h"

#include "CmdCreator/cmdcreator.h"
#include "Commands/ConclusionCommands/conclusionanswers.h"
#include "Commands/refusedrequest.h"
#include "records/requestlist.h"
#include "utils.h"

#include <QDomElement>

namespace ConclusionRequest {

QList<ReconcilementInfo> readEntries(const QDomElement& request, const QString& tag)
{
    QList<ReconcilementInfo> entries;
    for (QDomElement child = request.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag)) {
        ReconcilementInfo entry;
        entry.fromXml(child);
        entries << entry;
    }
    return entries;
}

QStringList splitAddresses(const QString& text)
{
    // Empty text gives one empty piece, not an empty list, so a request without "mail_list" yields
    // a single empty address; "a;;b" yields three pieces.
    return text.split(QLatin1Char(';'));
}

ConclusionInfo readCreate(const QDomElement& request)
{
    ConclusionInfo conclusion;
    conclusion.parent_id = request.attribute(QStringLiteral("parent_id")).toLongLong();
    conclusion.name = request.attribute(QStringLiteral("name"));
    conclusion.extension = request.attribute(QStringLiteral("extension"));
    conclusion.mail_list = splitAddresses(request.attribute(QStringLiteral("mail_list")));
    conclusion.reconcilements = readEntries(request, QStringLiteral("reconc_info"));
    return conclusion;
}

DocMgr::ConclusionEdit readEdit(const QDomElement& request)
{
    DocMgr::ConclusionEdit edit;
    edit.removedUsers =
        Utils::splitToLongLongList(request.attribute(QStringLiteral("removed_recons")), QStringLiteral(";"));
    edit.added = readEntries(request, QStringLiteral("created_recon"));
    const QString changeTag = QStringLiteral("change_info");
    for (QDomElement child = request.firstChildElement(changeTag); !child.isNull();
         child = child.nextSiblingElement(changeTag)) {
        DocChangeInfo change;
        change.fromXml(child);
        edit.changes << change;
    }
    return edit;
}

bool listsFit(const QDomElement& request)
{
    const QStringList tags{QStringLiteral("reconc_info"), QStringLiteral("created_recon"),
                           QStringLiteral("change_info")};
    // Children are counted before any attribute is gathered, so the walk over "change_info" below
    // runs only when their number is already within the bound.
    for (const QString& tag : tags) {
        if (!RequestList::childrenWithin(request, tag))
            return false;
    }
    const QString separator = QStringLiteral(";");
    QStringList lists;
    for (const char* name : {"mail_list", "addresses", "removed_recons"})
        lists << request.attribute(QLatin1String(name));
    for (QDomElement change = request.firstChildElement(QStringLiteral("change_info")); !change.isNull();
         change = change.nextSiblingElement(QStringLiteral("change_info")))
        lists << change.attribute(QStringLiteral("new_value"));
    // One allowance is shared by the lists: each takes its pieces from what the earlier ones left,
    // so several lists that would fit alone can still fail together.
    int left = RequestList::kMaxEntries;
    for (const QString& list : qAsConst(lists)) {
        if (!RequestList::takePieces(list, separator, &left))
            return false;
    }
    return true;
}

Command* refusedRequest(const QMetaObject& command)
{
    return new RefusedRequest(command, CmdCreator::informationError(ConclusionAnswers::kNotStored, true));
}

} // namespace ConclusionRequest
