/*
 * Applies check-field edits to a document record in memory and builds the history entry and news
 * item that report them. applyOrder() picks indexes into the change list, and for each of them
 * matches() has to come before store(), which overwrites the value matches() compares. The applied
 * changes then pass through historyParams() into historyEntry(), and addNews() reuses that entry's
 * user, date and params.
 */
#include "Commands/checkchanges.h"

#include "Cache/historyentry.h"
#include "Notifications/newscontroller.h"
#include "Notifications/newsinfo.h"
#include "records/docinfo.h"

#include <QDateTime>

namespace CheckChanges {

using Field = DocChangeInfo::CheckField;

bool isCheckField(const DocChangeInfo& change)
{
    // The range test relies on the order of the CheckField values: a new one between these bounds
    // passes here and, without a case of its own, is treated as the comment by matches() and
    // store().
    return change.attr_type == DocChangeInfo::kCheckFields && change.attr >= Field::Status
           && change.attr <= Field::StatusComment;
}

QList<int> applyOrder(const QList<DocChangeInfo>& changes)
{
    int responsible = -1;
    for (int i = 0; i < changes.size() && responsible < 0; ++i) {
        if (isCheckField(changes.at(i)) && changes.at(i).attr == Field::Responsible)
            responsible = i;
    }
    // For Status, Responsible, Checker, Responsible the result is 1, 0, 2; index 3 is dropped.
    QList<int> order;
    if (responsible >= 0)
        order << responsible;
    for (int i = 0; i < changes.size(); ++i) {
        if (isCheckField(changes.at(i)) && changes.at(i).attr != Field::Responsible)
            order << i;
    }
    return order;
}

bool matches(const DocInfo& document, const DocChangeInfo& change)
{
    // toLongLong() yields 0 for empty or non-numeric text, so such an old value matches an id of
    // 0.
    switch (change.attr) {
    case Field::Status: return change.old_value.toLongLong() == document.status;
    case Field::StatusDate: return change.old_value == document.status_date;
    case Field::StatusEnd: return change.old_value == document.status_date_finish;
    case Field::Checker: return change.old_value.toLongLong() == document.checker_id;
    case Field::Responsible: return change.old_value.toLongLong() == document.responsible_id;
    default: return change.old_value == document.status_comment;
    }
}

void store(DocInfo& document, const DocChangeInfo& change)
{
    switch (change.attr) {
    case Field::Status: document.status = change.new_value.toLongLong(); break;
    case Field::StatusDate: document.status_date = change.new_value; break;
    case Field::StatusEnd: document.status_date_finish = change.new_value; break;
    case Field::Checker: document.checker_id = change.new_value.toLongLong(); break;
    case Field::Responsible: document.responsible_id = change.new_value.toLongLong(); break;
    default: document.status_comment = change.new_value; break;
    }
}

QStringList historyParams(const QList<DocChangeInfo>& applied)
{
    QStringList params;
    for (const DocChangeInfo& change : applied)
        params << QString::number(change.attr) << change.old_value << change.new_value;
    return params;
}

HistoryEntry historyEntry(qint64 userId, const QStringList& params)
{
    HistoryEntry entry;
    entry.user_id = userId;
    entry.type = HistoryEntry::CheckFieldsChange;
    entry.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    entry.params = params;
    return entry;
}

void addNews(qint64 docId, const HistoryEntry& entry, const DocInfo& document)
{
    NewsInfo news;
    news.id = docId;
    news.id_user = entry.user_id;
    news.action = HistoryEntry::CheckFieldsChange;
    // Taken from the entry, not from a second clock reading, so both carry the same time.
    news.date = entry.date;
    news.params = HistoryEntry::joinParams(entry.params);
    news.checker_id = document.checker_id;
    news.responsible_id = document.responsible_id;
    NewsController::instance()->addNews(news, {});
}

} // namespace CheckChanges
