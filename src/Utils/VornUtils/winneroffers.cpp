// The offers of potential winners as the winners' report lists them.
#include "Utils/VornUtils/vornutils.h"

#include "Cache/documentscache.h"

#include <QRegularExpression>

namespace VornUtils {

namespace {

// The year of the path's first year folder from kFirstYearFolder on, or 0.
// A year folder is a whole segment below the top: the year, then at most
// blanks, "г" or "год" and a dot.
int yearFolder(const QString& path)
{
    static const QRegularExpression year(QStringLiteral("^(\\d{4})\\s*(г|год|)\\.?$"));
    const QStringList segments = path.split(QLatin1Char('/'));
    for (int i = 1; i < segments.size(); ++i) {
        const int value = year.match(segments.at(i)).captured(1).toInt();
        if (value >= kFirstYearFolder)
            return value;
    }
    return 0;
}

} // namespace

QString lotFromPath(const WinnerEstimateInfo& offer)
{
    const QStringList segments = offer.path.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.startsWith(QStringLiteral("лот"), Qt::CaseInsensitive))
            return segment;
    }
    return QString();
}

// Row order is kept: the records of the report are written as listed.
void collectWinnerOffers(const QList<QSqlRecord>& rows, QList<WinnerEstimateInfo>& offers)
{
    const DocumentsCache* cache = DocumentsCache::instance();
    for (const QSqlRecord& row : rows) {
        WinnerEstimateInfo offer;
        if (!cache->getPath(row.value(QStringLiteral("parent_id")).toLongLong(), offer.path, true))
            continue;
        if (!WinnerEstimateInfo::isOfferFolderPath(offer.path) || yearFolder(offer.path) < kFirstReportYear)
            continue;
        offer.name = row.value(QStringLiteral("name")).toString();
        offer.owner = row.value(QStringLiteral("owner")).toLongLong();
        offer.date = row.value(QStringLiteral("date")).toString();
        offers.append(offer);
    }
}

} // namespace VornUtils
