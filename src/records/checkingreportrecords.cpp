/*
 * Fills checking-report records from a document, with RecordSources supplying what the document
 * holds only as ids: path, group login, status name and checker.
 */
#include "records/checkingreportrecords.h"

#include "Utils/Sql/numberutils.h"
#include "records/docinfo.h"
#include "records/recordsources.h"
#include "records/userinfo.h"

void CheckingReportItem::fromDocInfo(const DocInfo& document,
                                     const QMap<qint64, QString>& durations,
                                     const RecordSources& sources)
{
    id = document.id;
    name = document.name;
    rows = document.rows;
    status = document.status;
    status_date = document.status_date;
    checker_id = document.checker_id;
    responsible_id = document.responsible_id;
    path = sources.getPath(document.id);
    statusDurations = durations;
}

void CheckingReportRow::fillNames(const DocInfo& document, const RecordSources& sources)
{
    // Two lookups are needed: the document gives its owner, and the owner's parent_id is in turn
    // looked up as a user, whose login becomes the group.
    const UserInfo owner = sources.getUser(document.owner);
    group = sources.getUser(owner.parent_id).login;
    final_status = sources.getStatusName(document.status);
    checker = NumberUtils::variantToString(sources.getUser(document.checker_id).id);
}
