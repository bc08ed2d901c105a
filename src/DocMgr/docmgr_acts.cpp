// The document manager: acts of estimates and the estimate indicators that
// folders sum up from their children.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/docactscache.h"
#include "Cache/documentscache.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "Utils/Sql/numberutils.h"
#include "logging.h"
#include "serversettings.h"

#include <QSet>

#include <array>

namespace {

const qint64 kTop = -1;
const QString kIndicatorSeparator = QStringLiteral("##");
// A folder's indicators: eleven sums.
const int kIndicatorCount = 11;

// The documents from id up to the top, each once; the walk ends at a
// document the cache does not hold or one it has passed already.
template <typename Visit>
void walkUp(qint64 id, DocMgr::SumReach reach, Visit visit)
{
    DocumentsCache* cache = DocumentsCache::instance();
    QSet<qint64> passed;
    while (id != kTop && (reach == DocMgr::SumReach::UpToTop || passed.isEmpty())) {
        if (passed.contains(id)) {
            LOG_ERR << "doc with invalid parent:" << id;
            return;
        }
        passed.insert(id);
        DocInfo record;
        if (!cache->getDocument(id, record))
            return;
        visit(record);
        id = record.parent_id;
    }
}

// The column-wise sums of the children's indicators. Parts beyond the
// eleventh have no column and are left out.
QString summedIndicators(const QList<DocInfo>& children)
{
    std::array<double, kIndicatorCount> sums{};
    for (const DocInfo& child : children) {
        const QStringList parts = child.smeta_indicators.split(kIndicatorSeparator);
        for (int i = 0; i < parts.size() && i < kIndicatorCount; ++i)
            sums[i] += parts.at(i).toDouble();
    }
    QStringList texts;
    for (double sum : sums)
        texts << NumberUtils::toString(sum, 2);
    return texts.join(kIndicatorSeparator);
}

} // namespace

namespace DocMgr {

bool insertActsInfo(qint64 docId, const QList<DocActInfo>& acts, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    for (const DocActInfo& act : acts)
        unit.add(new SqlInsertCommand(QStringLiteral("doc_acts_info"),
                                      {QStringLiteral("doc_id"), QStringLiteral("smet_name"), QStringLiteral("smet_id"),
                                       QStringLiteral("act_no"), QStringLiteral("date_create"),
                                       QStringLiteral("period_begin"), QStringLiteral("period_end"),
                                       QStringLiteral("sum")},
                                      {docId, act.smet_name, act.smet_id, act.act_no, act.date_create,
                                       act.period_begin, act.period_end, NumberUtils::formatGrouped(act.sum, 2, false)}));
    CacheRefresh refresh;
    refresh.acts << docId;
    return unit.finish(refresh.handler());
}

bool updateActsInfo(qint64 id, SqlGroupCommand* group, SumReach reach)
{
    if (!ServerSettings::getShowFolderActs())
        return true;
    DocumentsCache* cache = DocumentsCache::instance();
    DocActsCache* actsCache = DocActsCache::instance();
    QueuedWrite::Unit unit(group);
    CacheRefresh refresh;
    walkUp(id, reach, [&](const DocInfo& record) {
        QList<DocActInfo> acts;
        for (const DocInfo& child : cache->getChildRecords(record.id))
            acts += actsCache->getActs(child.id);
        actsCache->setActs(record.id, acts);
        unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM doc_acts_info WHERE doc_id=%1").arg(record.id)));
        insertActsInfo(record.id, acts, unit.group());
        refresh.acts << record.id;
    });
    return unit.finish(refresh.handler());
}

bool updateSmetaIndicators(qint64 id, SqlGroupCommand* group, SumReach reach)
{
    DocumentsCache* cache = DocumentsCache::instance();
    QueuedWrite::Unit unit(group);
    CacheRefresh refresh;
    walkUp(id, reach, [&](DocInfo record) {
        record.smeta_indicators = summedIndicators(cache->getChildRecords(record.id));
        cache->updateDocument(record);
        unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("smeta_indicators"),
                                      record.smeta_indicators, QStringLiteral("id=%1").arg(record.id)));
        refresh.documents << record.id;
    });
    return unit.finish(refresh.handler());
}

} // namespace DocMgr
