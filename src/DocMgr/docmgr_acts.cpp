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

// A walk up a deep chain asks the acts cache once for the children off the
// chain and stores the new acts once: each single call reads the clock (and
// the time zone) and, for a document not held yet, makes a query of its own.
bool updateActsInfo(qint64 id, SqlGroupCommand* group, SumReach reach)
{
    if (!ServerSettings::getShowFolderActs())
        return true;
    DocumentsCache* cache = DocumentsCache::instance();
    DocActsCache* actsCache = DocActsCache::instance();
    QList<qint64> levels;
    QHash<qint64, QList<qint64>> childrenOf;
    walkUp(id, reach, [&](const DocInfo& record) {
        levels << record.id;
        QList<qint64>& children = childrenOf[record.id];
        for (const DocInfo& child : cache->getChildRecords(record.id))
            children << child.id;
    });
    // A level's child on the chain is summed from the acts set below, not
    // from the cache.
    const QSet<qint64> onChain(levels.cbegin(), levels.cend());
    QList<qint64> offChain;
    for (const QList<qint64>& children : qAsConst(childrenOf)) {
        for (qint64 child : children) {
            if (!onChain.contains(child))
                offChain << child;
        }
    }
    QHash<qint64, QList<DocActInfo>> known = actsCache->getActs(offChain);

    QueuedWrite::Unit unit(group);
    CacheRefresh refresh;
    QHash<qint64, QList<DocActInfo>> summed;
    for (qint64 level : qAsConst(levels)) {
        QList<DocActInfo> acts;
        for (qint64 child : childrenOf.value(level))
            acts += known.value(child);
        // As the cache gives them back once set: the last first.
        known.insert(level, QList<DocActInfo>(acts.crbegin(), acts.crend()));
        summed.insert(level, acts);
        unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM doc_acts_info WHERE doc_id=%1").arg(level)));
        insertActsInfo(level, acts, unit.group());
        refresh.acts << level;
    }
    actsCache->setActs(summed);
    return unit.finish(refresh.handler());
}

// Up a chain the same children's indicators come again and again (levels of
// one child each pass the same text up): each list is summed once.
bool updateSmetaIndicators(qint64 id, SqlGroupCommand* group, SumReach reach)
{
    DocumentsCache* cache = DocumentsCache::instance();
    QueuedWrite::Unit unit(group);
    CacheRefresh refresh;
    QHash<QStringList, QString> summed;
    walkUp(id, reach, [&](DocInfo record) {
        const QList<DocInfo> children = cache->getChildRecords(record.id);
        QStringList parts;
        parts.reserve(children.size());
        for (const DocInfo& child : children)
            parts << child.smeta_indicators;
        auto known = summed.constFind(parts);
        if (known == summed.cend())
            known = summed.insert(parts, summedIndicators(children));
        record.smeta_indicators = *known;
        cache->updateDocument(record);
        unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("smeta_indicators"),
                                      record.smeta_indicators, QStringLiteral("id=%1").arg(record.id)));
        refresh.documents << record.id;
    });
    return unit.finish(refresh.handler());
}

} // namespace DocMgr
