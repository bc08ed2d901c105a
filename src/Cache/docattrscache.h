#pragma once

#include "DocAttributeMgr/docattributeinfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// The attribute definitions and every document's attribute values (table
// doc_attr_values) in memory, with the fixed table of the seven "system"
// attributes whose values the cumulative-statement rows of an estimate
// mirror.
//
// One mutex guards everything; it nests inside the documents cache's data
// mutex and never the other way round. Readers get implicitly shared copies.
// A reload holds the data mutex and this one, builds the new content aside
// and swaps it in only when every read worked.
class DocAttrsCache
{
public:
    // Attribute id -> value of one document.
    using Values = QMap<qint64, QString>;

    // The kind of attribute whose default is the first of its params.
    static constexpr int kCounterType = 2;

    static DocAttrsCache* instance();

    // With no connection it opens (and closes) its own. False, and the old
    // content kept, when no connection can be had ("db" "is null") or a read
    // fails. A document the documents cache knows gets an empty value for
    // every attribute of its kind that it has none for.
    bool init(QSqlDatabase* db = nullptr);

    QList<DocAttributeInfo> getAttributes() const;
    // The name of the first definition with the id; empty when none.
    QString getAttributeName(qint64 attrId) const;
    // Empty when the document has no entry.
    Values getDocAttrValues(qint64 docId) const;
    // The defaults of the document's kind (a counter's first param, else
    // empty), stored as its entry; empty, nothing stored, when the documents
    // cache does not hold the document.
    Values makeDefaultValues(qint64 docId);
    void setDocAttrValue(qint64 docId, qint64 attrId, const QString& value);
    // Replaces the document's whole map (an empty map drops its entry).
    void setDocAttrValues(qint64 docId, const Values& docValues);
    void removeDocuments(const QList<qint64>& docIds);
    QHash<qint64, Values> getSnapshot() const;
    // Exact, case-sensitive captions; none before the first fill.
    bool isSystemAttribute(const QString& name) const;
    // The cumulative_statements column of a system caption; empty otherwise.
    QString getSystemAttrColumn(const QString& name) const;

private:
    DocAttrsCache() = default;
    Q_DISABLE_COPY(DocAttrsCache)

    static bool readValues(QSqlDatabase* db, QHash<qint64, Values>* values);
    static void addEmptyValues(const QList<DocAttributeInfo>& attributes, QHash<qint64, Values>& values);

    mutable QMutex attrsMutex;
    QList<DocAttributeInfo> attributes;
    QHash<qint64, Values> values;
    QStringList systemCaptions;
    QHash<QString, QString> systemColumns;
};
