/*
 * Turns lists of ready report records into message texts, one function per report. Every function
 * takes the same path: it creates a TreeMessage under the command's name, appends an element per
 * record to the root, sets its attributes and returns the text. The element that appendChild
 * returns refers to the node already in the tree, so attributes set afterwards still reach the
 * text. No offer or lot is dropped or reordered, and an empty list gives a message whose root has
 * no children. Two of the reports nest a level of estimate elements inside each lot.
 */
#include "CmdCreator/lotreportreplies.h"

#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Utils/Sql/numberutils.h"
#include "Utils/VornUtils/vornutils.h"
#include "records/checkingreportrecords.h"

namespace CmdCreator {

namespace {

// Shared by the lot reports, so that a sum has the same precision wherever it is written.
QString sumText(double sum)
{
    return NumberUtils::toString(sum, 2);
}

} // namespace

QString winnerReportData(const QList<WinnerEstimateInfo>& offers)
{
    TreeMessage message(QStringLiteral("command::winner_report_data"));
    const UsersCache* users = UsersCache::instance();
    for (const WinnerEstimateInfo& offer : offers) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("winner_info"));
        // The division is looked up by owner while the report is built, so it is the one the cache
        // holds now rather than a value read from the offer.
        item.setAttribute(QStringLiteral("division"), users->getUser(offer.owner).division);
        item.setAttribute(QStringLiteral("lot"), VornUtils::lotFromPath(offer));
        item.setAttribute(QStringLiteral("name"), offer.name);
        item.setAttribute(QStringLiteral("date"), offer.date);
    }
    return message.text();
}

QString lotsReportData(const QList<CheckingReportProgram>& lots)
{
    TreeMessage message(QStringLiteral("command::lots_report_data"));
    for (const CheckingReportProgram& lot : lots) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("lot_info"));
        item.setAttribute(QStringLiteral("group"), lot.group);
        item.setAttribute(QStringLiteral("number"), lot.number);
        item.setAttribute(QStringLiteral("name"), lot.name);
        item.setAttribute(QStringLiteral("sum"), sumText(lot.sum));
        // A lot without estimates keeps its element, just without children.
        for (const CheckingReportEstimate& estimate : lot.estimates) {
            QDomElement smet = message.appendChild(item, QStringLiteral("lot_smet"));
            smet.setAttribute(QStringLiteral("name"), estimate.name);
            smet.setAttribute(QStringLiteral("versions_count"), estimate.versions_count);
            smet.setAttribute(QStringLiteral("versions_dates"), estimate.versions_dates);
        }
    }
    return message.text();
}

QString lotsForCheckReportData(const QList<LotForCheckInfo>& lots)
{
    TreeMessage message(QStringLiteral("command::lots_for_check_report_data"));
    for (const LotForCheckInfo& lot : lots) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("lot_for_check_info"));
        item.setAttribute(QStringLiteral("number"), NumberUtils::variantToString(lot.number));
        item.setAttribute(QStringLiteral("budget"), lot.budget);
        item.setAttribute(QStringLiteral("filial"), lot.filial);
        item.setAttribute(QStringLiteral("lotNumber"), lot.lotNumber);
        item.setAttribute(QStringLiteral("lotName"), lot.lotName);
        item.setAttribute(QStringLiteral("lotSum"), sumText(lot.lotSum));
        // Pairs attribute names with pointers to the lot's own texts, which avoids copying them;
        // the pointers stay valid because the table lives only inside this pass of the loop. Only
        // text fields fit in, so the number and the sum are converted separately above. A new text
        // column needs just one more row here.
        const QList<QPair<const char*, const QString*>> texts{
            {"dateSendToCheckPlan", &lot.dateSendToCheckPlan},
            {"dateSendToCheckFact", &lot.dateSendToCheckFact},
            {"dateFirstReportPlan", &lot.dateFirstReportPlan},
            {"dateFirstReportFact", &lot.dateFirstReportFact},
            {"dateSendToRepeatCheckPlan", &lot.dateSendToRepeatCheckPlan},
            {"dateSendToRepeatCheckFact", &lot.dateSendToRepeatCheckFact},
            {"dateRepeatReportPlan", &lot.dateRepeatReportPlan},
            {"dateRepeatReportFact", &lot.dateRepeatReportFact},
            {"checkingPeriod", &lot.checkingPeriod},
            {"delay", &lot.delay},
            {"itogStatus", &lot.itogStatus},
            {"checker", &lot.checker},
        };
        for (const auto& [name, value] : texts)
            item.setAttribute(QLatin1String(name), *value);
    }
    return message.text();
}

QString obosnDocReportData(const QList<CheckingReportProgram>& lots)
{
    TreeMessage message(QStringLiteral("command::obosn_doc_report_data"));
    for (const CheckingReportProgram& lot : lots) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("obosn_doc_info"));
        item.setAttribute(QStringLiteral("budget"), lot.group);
        item.setAttribute(QStringLiteral("filial"), lot.filial);
        item.setAttribute(QStringLiteral("lotNumber"), lot.number);
        item.setAttribute(QStringLiteral("lotName"), lot.name);
        item.setAttribute(QStringLiteral("lotSum"), sumText(lot.sum));
        for (const CheckingReportEstimate& estimate : lot.estimates) {
            // Versions are counted from 1 but the list of dates from 0. With a count of 3 and the
            // dates "A;B" the split gives two entries: version 1 gets A, version 2 gets B, and
            // version 3 asks for index 2, where value() returns an empty text instead of reading
            // past the end. Dates beyond the count are not written.
            const QStringList dates = estimate.versions_dates.split(QLatin1Char(';'));
            const int versions = estimate.versions_count.toInt();
            for (int version = 1; version <= versions; ++version) {
                QDomElement smet = message.appendChild(item, QStringLiteral("lot_smet"));
                smet.setAttribute(QStringLiteral("lotSmet"), estimate.name);
                smet.setAttribute(QStringLiteral("smetVersion"), NumberUtils::variantToString(version));
                smet.setAttribute(QStringLiteral("smetDates"), dates.value(version - 1));
                // The sum belongs to the estimate and not to a version, so it repeats on each
                // version's element: an estimate of 100 with 3 versions comes to 300 if a reader
                // totals them.
                smet.setAttribute(QStringLiteral("docSum"), sumText(estimate.doc_sum));
            }
        }
    }
    return message.text();
}

} // namespace CmdCreator
