#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QDomElement;
class QSqlRecord;
class QXmlStreamWriter;
class XmlSink;

// One row of a cumulative statement (table cumulative_statements): the
// project part (project_*), the normative part (norm_*) and the contract part
// (contr_*) of one estimate item. The fields carry their XML names; seven of
// them have other SQL column names (grounding is obosn, project_estimate_number
// is prj_est_number, ...), and each side reads its own names.
class CumulStatementInfo
{
public:
    enum RowType { Project = 1, Normative = 2, Contract = 3, TextRow = 4 };

    // Every number 0, every text empty (not null).
    CumulStatementInfo();

    // Every number 0, every text null.
    void clear();
    // No statement: smet_id 0.
    bool isEmpty() const;

    // The deleter of the shared pointers that hold rows.
    static void sharedDelete(CumulStatementInfo* row);
    // A new shared pointer holding a copy of the row; null for null.
    static QSharedPointer<CumulStatementInfo> copyFromNode(
        const QSharedPointer<CumulStatementInfo>& row);

    // The 44 attributes under their XML names. A missing or malformed number
    // reads as 0, a missing text as empty.
    void fromXml(const QDomElement& element);
    // The 44 columns under their SQL names; a missing column reads as 0 or an
    // empty text.
    void fromSqlRecord(const QSqlRecord& record);
    // The 44 attributes under their XML names, in serialisation order, set on
    // the caller's element (toXml) or written into the element the caller has
    // opened (writeXml).
    void toXml(QDomElement& element) const;
    void writeXml(QXmlStreamWriter& writer) const;
    void writeTo(XmlSink& sink) const;
    // Appends the 44 SQL column names and, in parallel, the values.
    void toSqlFields(QStringList& names, QVariantList& values) const;

    // Sets the field of an editable SQL column from text: the 31 text columns,
    // and prj_num_points, norm_number_points and is_show as numbers. Any
    // other name changes nothing.
    void setField(const QString& column, const QString& text);
    // setField for each pair; nothing when the lists differ in length.
    void setFields(const QStringList& columns, const QVariantList& values);
    // The SQL column of the statement table's editable column 2 to 34; empty
    // for any other index.
    static QString columnName(int index);

    void copyNames(const CumulStatementInfo& other);
    void copyNormPart(const CumulStatementInfo& other);
    void copyContractPart(const CumulStatementInfo& other);
    // Adds the other row's executor unless this one already names it, and
    // takes the other row's manager, contractor, designer, design_organize
    // and constructor.
    void mergePeople(const CumulStatementInfo& other);

    void setDateIssueByType(const QString& date);
    bool hasDateIssueByType() const;
    QString numberByType() const;
    // The estimate number of the row's own section; an empty text (not null)
    // for a text row.
    QString sectionNumber() const;

    // smet_id, doc_id, version, type, project_item_id and project_item_vers.
    bool sameKey(const CumulStatementInfo& other) const;
    bool sameKeyAndColumn(const CumulStatementInfo& other) const;
    // Costs are read as numbers ("," accepted); one within 1e-12 of zero, or
    // a text that is no number, counts as empty.
    bool isNormPartEmpty() const;
    bool isContractPartEmpty() const;

    // The normative and the contract columns with the values that clear them
    // (empty texts, 0 points, costs "0.0"), for a part that is detached.
    static void normFieldsToSql(QStringList& names, QVariantList& values);
    static void contractFieldsToSql(QStringList& names, QVariantList& values);
    // The columns that a connected row of this kind passes on, with this
    // row's values: kind 2 the normative and the contract columns, any other
    // kind up to 3 the contract columns, a kind above 3 none.
    void normPartToSql(int rowType, QStringList& names, QVariantList& values) const;
    // For each of manager, contractor, designer, design_organize and
    // constructor that is empty here, the column and the other row's value.
    void peopleToSql(const CumulStatementInfo& other, QStringList& names,
                     QVariantList& values) const;
    // executor as the given text joined with this row's executor (unless the
    // text already names it), then this row's other five people.
    void peopleFieldsToSql(QStringList& names, QVariantList& values,
                           const QString& executorText) const;

    // Column numbers from a client's position text; only while col_number_main
    // is 0. "N": main N, secondary 1 (setColumnNumber) or main N + 1
    // (parseColumnNumber). "N.M": main N, secondary M + 1 (both).
    void setColumnNumber(const QString& text);
    void parseColumnNumber(const QString& text);

    bool operator==(const CumulStatementInfo& other) const;
    bool operator!=(const CumulStatementInfo& other) const { return !(*this == other); }

    qint64 id = 0;
    qint64 smet_id = 0; // the statement (document of kind 35)
    qint64 doc_id = 0;  // the estimate of the row
    qint64 project_item_id = 0;
    qint16 version = 0;
    qint16 project_item_vers = 0;
    qint16 col_number_main = 0;
    qint16 col_number_secondary = 0;
    qint16 project_number_points = 0;
    qint16 norm_number_points = 0;
    qint8 type = 0;         // RowType
    qint8 type_version = 0; // -1: the row carries changes to show
    qint8 is_show = 0;
    QString name_invest;
    QString name_works;
    QString num_task;
    QString date_assignment;
    QString grounding;
    QString project_estimate_number;
    QString project_estimate_cost;
    QString project_date_issue;
    QString date_get_paper;
    QString date_get_electr;
    QString conclusion;
    QString state_num_date;
    QString state_date_get;
    QString norm_est_number;
    QString norm_estimate_cost;
    QString norm_mat_cost;
    QString norm_date_issue;
    QString contr_est_number;
    QString contr_contract_number;
    QString contr_estimate_cost;
    QString contr_date_ref_agree;
    QString contr_date_agree;
    QString contr_date_issue;
    QString contr_tender_coeff;
    QString executor; // several joined with " / "
    QString manager;
    QString contractor;
    QString designer;
    QString design_organize;
    QString constructor;
    QString remarks;
};
