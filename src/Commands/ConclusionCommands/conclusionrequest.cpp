#include "Commands/ConclusionCommands/conclusionrequest.h"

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

} // namespace ConclusionRequest
