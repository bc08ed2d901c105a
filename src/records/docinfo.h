#pragma once

#include "records/cumulstatementinfo.h"
#include "records/docactinfo.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

class QDomDocument;
class QDomElement;
class QXmlStreamWriter;
class XmlTextWriter;
class RecordSources;
class XmlSink;

// The data of a building (document kind 30), from buildings_data.
struct DocBuildingInfo
{
    qint16 cur_stage = -1;
    bool is_active = true;
    qint8 build_state = 0;
    QString region;
    QString adress; // spelled so in XML and SQL
    QString year_start;
    QString year_finish;
    QString investor;
    QString customer;
    QString our_org;
    QString technadzor;
    QString contractors;
    QString designers;
};

// The data of a calendar plan (document kind 5), from plans_data.
struct DocPlanInfo
{
    double cost_dog = 0;
    double cost_plan = 0;
    double complited = 0; // degree of completion (column completed)
    double rent_dog = 0;  // column rent_dog_fact
    double rent_plan = 0; // column rent_plan_fact
    qint16 plan_version = -1; // column plan_id
    qint16 fact_version = -1; // column fact_id
    qint16 cur_stage = -1;
    qint8 plan_state = 0;
    QString header;
    QString object;
    QString region;
    QString adress;
    QString start_date_plan;
    QString start_date_fact;
    QString finish_date_plan;
    QString finish_date_fact;
    QString prognosis_date; // column prognos_date
    QString percent_plan;
    QString percent_fact;
    QString contractors;
};

// A part of a record that only a few kinds carry, held apart so that the
// records of the other kinds stay small. It is made when first reached
// through a non-const record (edit() or ->); through a const record it is
// never made, and a part never made reads the default values, so a record
// reads the same whether or not its part was made. Shared records (the
// cache's) are read through const access only. Copies are deep, as for the
// rest of the record.
template<typename T>
class DocPart
{
public:
    DocPart() = default;
    DocPart(const DocPart& other) : m_part(other.m_part ? std::make_unique<T>(*other.m_part) : nullptr) {}
    DocPart& operator=(const DocPart& other)
    {
        if (this != &other)
            m_part = other.m_part ? std::make_unique<T>(*other.m_part) : nullptr;
        return *this;
    }
    DocPart(DocPart&& other) noexcept = default;
    DocPart& operator=(DocPart&& other) noexcept = default;
    DocPart& operator=(const T& value)
    {
        edit() = value;
        return *this;
    }

    const T& get() const { return m_part ? *m_part : defaults(); }
    T& edit()
    {
        if (!m_part)
            m_part = std::make_unique<T>();
        return *m_part;
    }
    const T* operator->() const { return &get(); }
    T* operator->() { return &edit(); }
    bool isMade() const { return m_part != nullptr; }

private:
    static const T& defaults()
    {
        static const T values;
        return values;
    }

    std::unique_ptr<T> m_part;
};

// One node of the document tree: a folder, a document, an estimate, a link, a
// conclusion, a building, a plan, a cumulative statement or any other kind.
// A value: a copy never shares the link source or the statement rows with the
// record it was made from, so a copy taken under the documents cache's lock
// may be used on any thread without it.
class DocInfo
{
public:
    // The kinds the server tells apart; the clients know more. The numbers
    // are those of the documents table and of the wire.
    enum Kind {
        Folder = 0,
        Document = 1,
        Estimate = 2,
        NcsCalculation = 3,
        NckrCalculation = 4,
        CalendarPlan = 5,
        ObjectEstimate = 6,
        SummaryEstimate = 7,
        // An attachment kept under the document it belongs to, whose
        // permission it takes; written as a folder without code, sum,
        // attributes or acts.
        BareFolder = 8,
        Link = 10,
        Conclusion = 11,
        MessageFile = 19, // a file of a document message; id_vid holds the message
        AttachmentHolder = 24, // passed over, like 8, when an attachment's owner is looked for
        ApprovalFile = 29, // a file of an approval-sheet entry; never listed as a child
        Building = 30,
        ContractFolder = 31,
        CumulativeStatement = 35,
        ExportData = 36, // an upload stored unscrambled in the export-data folder
    };

    DocInfo();
    DocInfo(const DocInfo& other);
    DocInfo& operator=(const DocInfo& other);
    DocInfo(DocInfo&& other) noexcept = default;
    DocInfo& operator=(DocInfo&& other) noexcept = default;
    virtual ~DocInfo();

    // The element of the record in a document answer. toXml sets the
    // attributes on element and appends the children made in document;
    // writeXml writes them into the element the caller has just opened and
    // leaves it open. Only writeXml adds a conclusion's "reconc_info"
    // children. The writers read the caches through sources.
    void toXml(QDomElement& element, QDomDocument& document, const RecordSources& sources) const;
    void writeXml(QXmlStreamWriter& writer, const RecordSources& sources) const;
    void writeXml(XmlTextWriter& writer, const RecordSources& sources) const;

    // Looks up the cached document of an id; false when it is not cached.
    using DocumentLookup = std::function<bool(qint64 id, DocInfo& document)>;
    // The nearest building (kind 30) on the chain from parentId up to the top
    // (parent -1). The walk ends without a building at an id the lookup does
    // not know, or when the chain comes back to an id it has passed.
    static bool findBuilding(qint64 parentId, const DocumentLookup& lookup, DocInfo& building);

    qint64 id = 0;
    qint64 parent_id = -1; // -1 at the top of the tree
    qint64 owner = 0;
    qint64 checker_id = 0;
    qint64 status = 0;
    qint64 id_vid = 0; // estimate kind; never written for kind 19
    qint64 cumul_statement_id = 0;
    qint64 cumul_statement_connect_doc_id = 0;
    qint64 user_start_agree_id = -1;
    qint64 empl_id = 0;
    qint64 responsible_id = 0;
    qint16 stage_agree = -1;
    qint16 rows = 0;
    qint16 cumul_statement_connect_vers = 0;
    qint8 type = -1;
    qint8 access = 0; // the requesting user's permission: 1 read, 2 write, 4 full
    qint8 is_agree = 1;
    qint8 hist_type = 0;
    bool parent_perm = true;
    bool dvk_checking_available = false;
    bool conclusion_tab_available = true;
    bool start_agree = false;
    bool is_show_changes_cs = false;
    QString name;
    QString extension;
    QString code;
    QString date;         // "yyyyMMddhhmmss"
    QString desc;
    QString path;         // set for answers
    QString status_date_stored; // what the creation writes to status_date
    QString date_changed; // "yyyyMMddhhmmss"
    QString password;     // never written to XML
    QString status_date;
    QString status_date_finish;
    QString status_comment;
    QString doc_sum;      // column sum
    QString hist_params;
    QString hist_date;
    QString smeta_indicators;
    QString info_widgets_state;
    QMap<qint64, QString> attr_values; // by attribute id
    std::unique_ptr<DocInfo> src_info;  // the source of a link
    QSharedPointer<CumulStatementInfo> cumul_statement; // of a create or connect request
    QList<QSharedPointer<CumulStatementInfo>> cumul_statement_rows; // of kind 35, for answers
    DocPart<DocBuildingInfo> building; // of kind 30 only
    DocPart<DocPlanInfo> plan;         // of kind 5 only
    QMap<int, QString> bread_crumbs; // position from 0 -> simplified name
    QList<qint64> bread_crumb_ids;

private:
    void writeTo(XmlSink& sink, const RecordSources& sources, bool withReconcilements) const;
    void writeStatusAndPeople(XmlSink& sink, const RecordSources& sources) const;
    void writeBuilding(XmlSink& sink) const;
    void writePlan(XmlSink& sink, const RecordSources& sources) const;
    void writeActs(XmlSink& sink, const RecordSources& sources) const;
    void writeReconcilements(XmlSink& sink, const RecordSources& sources) const;
};

// A document together with the version that comes with it in a creation
// request.
class ExpandedDocInfo : public DocInfo
{
public:
    qint32 version = 0;
    qint64 author = 0;
    QString version_date; // "yyyyMMddhhmmss"
    QString comment;      // "first_rev_comment", or the note of a copy
    QList<DocActInfo> acts;
};

// One row of an approval sheet in a create request; the DocInfo part carries
// parent_id (the document), type (25 approver, 26 stage) and name.
class AgreeDocInfo : public DocInfo
{
public:
    qint64 user_id = 0; // "userId"
    qint64 user_id_set_ecp = 0;
    qint16 stage = 0;        // "numStage"
    qint16 num_in_stage = 0; // "numInStage"
    qint16 version = 1;      // "version", read only for a stage row
    qint16 res_agree = 0;
    QString comments;
    QString ecp;
};
