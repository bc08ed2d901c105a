// The document manager: edits of the properties of documents, buildings and
// plans.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/docattrscache.h"
#include "Cache/doccodemask.h"
#include "Cache/documentscache.h"
#include "DocAttributeMgr/docattributemgr.h"
#include "DocMgr/docattributewrites.h"
#include "DocMgr/docmgrinternal.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

#include <QSet>

#include <iterator>

namespace {

// Change categories: a property of the document, or (this and above) the id
// of a document attribute.
const int kPropertyChange = 1;
const int kFirstAttributeChange = 4;

enum Property { Name = 0, Description = 1, Code = 5, Sum = 6, EstimateKind = 8 };

// The buildings_data columns of the codes from 10 and the plans_data ones
// of the codes from 22, in code order.
const int kFirstBuildingCode = 10;
const char* const kBuildingColumns[] = {"region",     "adress",      "is_active", "cur_stage",
                                        "year_start", "year_finish", "investor",  "customer",
                                        "our_org",    "technadzor",  "contractors", "designers"};
const int kFirstPlanCode = 22;
const char* const kPlanColumns[] = {"header",          "object",           "region",           "adress",
                                    "cur_stage",       "completed",        "percent_plan",     "percent_fact",
                                    "start_date_plan", "finish_date_plan", "start_date_fact",  "finish_date_fact",
                                    "prognos_date",    "cost_dog",         "cost_plan",        "rent_dog_fact",
                                    "rent_plan_fact",  "contractors"};

// The columns of one UPDATE in the order collected; every value is bound as
// the text the client sent.
struct Columns
{
    QStringList fields;
    QVariantList values;

    void add(const QString& field, const QString& value)
    {
        fields << field;
        values << value;
    }
};

// What one of the three edits honours.
struct EditRules
{
    QSet<int> properties;
    bool attributes = false;
    // Attribute values mirrored into the cumulative-statement rows.
    bool mirrorSystemAttributes = false;
    // The table of the kind's own columns, and its first code and columns.
    QString partTable;
    int firstPartCode = 0;
    const char* const* partColumns = nullptr;
    int partColumnCount = 0;
};

void addProperty(Columns& columns, const DocChangeInfo& change)
{
    switch (change.attr) {
    case Name:
        columns.add(QStringLiteral("name"), change.new_value);
        columns.add(QStringLiteral("name_lower"), change.new_value.toLower());
        break;
    case Description:
        columns.add(QStringLiteral("desc"), change.new_value);
        break;
    case Code:
        columns.add(QStringLiteral("code"), change.new_value);
        break;
    case Sum:
        columns.add(QStringLiteral("sum"), change.new_value);
        break;
    case EstimateKind:
        columns.add(QStringLiteral("id_vid"), change.new_value);
        break;
    default:
        break;
    }
}

bool edit(qint64 docId, const QString& dateChanged, const QList<DocChangeInfo>& changes, const EditRules& rules,
          SqlGroupCommand* group)
{
    if (changes.isEmpty())
        return true;
    DocInfo doc;
    DocumentsCache::instance()->getDocument(docId, doc);
    const QString mask = DocCodeMask::getMask();
    // The mask's code wins over one the client sends.
    const bool maskedCode = DocCodeMask::appliesToDocType(mask, doc.type);

    QueuedWrite::Unit unit(group);
    Columns documentColumns;
    Columns partColumns;
    QList<SQLCommand*> attributeWrites;
    for (const DocChangeInfo& change : changes) {
        if (change.attr_type == kPropertyChange) {
            const int part = change.attr - rules.firstPartCode;
            if (rules.properties.contains(change.attr) && !(change.attr == Code && maskedCode))
                addProperty(documentColumns, change);
            else if (rules.partColumns && part >= 0 && part < rules.partColumnCount)
                partColumns.add(QLatin1String(rules.partColumns[part]), change.new_value);
        } else if (change.attr_type >= kFirstAttributeChange && rules.attributes) {
            attributeWrites += DocAttributeMgr::attrValueWrites(docId, {{change.attr, change.new_value}});
            if (rules.mirrorSystemAttributes)
                DocAttributeMgr::syncSystemAttribute(docId, change.attr, change.new_value);
        }
    }

    documentColumns.add(QStringLiteral("date_changed"), dateChanged);
    // After the attribute values above: the code is made from the new ones.
    if (maskedCode)
        documentColumns.add(QStringLiteral("code"),
                            DocCodeMask::makeCode(mask, DocAttrsCache::instance()->getDocAttrValues(docId), docId,
                                                  doc.date));
    unit.add(new SqlUpdateCommand(QStringLiteral("documents"), documentColumns.fields, documentColumns.values,
                                  DocMgrInternal::idCondition(docId)));
    for (SQLCommand* write : qAsConst(attributeWrites))
        unit.add(write);
    // An UPDATE without columns would only be refused, and take the whole
    // edit with it.
    if (!partColumns.fields.isEmpty())
        unit.add(new SqlUpdateCommand(rules.partTable, partColumns.fields, partColumns.values,
                                      QStringLiteral("doc_id=%1").arg(docId)));

    CacheRefresh refresh;
    refresh.documents << docId;
    return unit.finish(refresh.handler());
}

} // namespace

namespace DocMgr {

bool editDocument(qint64 docId, const QString& dateChanged, const QList<DocChangeInfo>& changes,
                  SqlGroupCommand* group)
{
    EditRules rules;
    rules.properties = {Name, Description, Code, Sum, EstimateKind};
    rules.attributes = true;
    rules.mirrorSystemAttributes = true;
    return edit(docId, dateChanged, changes, rules, group);
}

bool editBuilding(qint64 docId, const QString& dateChanged, const QList<DocChangeInfo>& changes,
                  SqlGroupCommand* group)
{
    EditRules rules;
    rules.properties = {Name, Description, EstimateKind};
    rules.partTable = QStringLiteral("buildings_data");
    rules.firstPartCode = kFirstBuildingCode;
    rules.partColumns = kBuildingColumns;
    rules.partColumnCount = int(std::size(kBuildingColumns));
    return edit(docId, dateChanged, changes, rules, group);
}

bool editPlan(qint64 docId, const QString& dateChanged, const QList<DocChangeInfo>& changes,
              SqlGroupCommand* group)
{
    EditRules rules;
    rules.properties = {Name, Description, Code, EstimateKind};
    rules.attributes = true;
    rules.partTable = QStringLiteral("plans_data");
    rules.firstPartCode = kFirstPlanCode;
    rules.partColumns = kPlanColumns;
    rules.partColumnCount = int(std::size(kPlanColumns));
    return edit(docId, dateChanged, changes, rules, group);
}

} // namespace DocMgr
