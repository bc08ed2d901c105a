/*
 * Holds the attribute definitions and a map of values per document, both guarded by one mutex.
 * init() reads the definitions, pages through the value table, fills the gaps of known documents
 * and swaps the result in; afterwards the setters change single entries in memory without writing
 * to the database. The kind of a document comes from the documents cache, whose mutex therefore
 * has to be taken before this one.
 */
#include "Cache/docattrscache.h"

#include "Cache/documentscache.h"
#include "Cache/reloadconnection.h"
#include "DocAttributeMgr/docattributemgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"

#include <QElapsedTimer>
#include <QSqlRecord>

namespace {

// Rows per query, which bounds the list of records held at a time, however long the table is.
const int kValuesPage = 10000;

struct SystemAttribute
{
    // Decoded with fromUtf8() in init(), so the bytes of the literal must be UTF-8.
    const char* caption;
    const char* column;
};

// The attributes of an estimate whose values its cumulative-statement rows
// carry too, by caption.
const SystemAttribute kSystemAttributes[] = {
    {"Исполнитель", "executor"},
    {"Менеджер", "manager"},
    {"Подрядчик", "contractor"},
    {"Проектировщик", "designer"},
    {"Отдел проектной организации", "design_organize"},
    {"Конструктор", "constructor"},
    {"№ договора", "contr_contract_number"},
};

// Pages in key order, each starting after the last key of the one before,
// so that no row is read twice or passed over.
QString valuesPageQuery(const QSqlRecord* last)
{
    // The pair is compared as a whole: after a last row (7, 3) come (7, 4) and (8, 1), but not (6,
    // 9). Separate conditions on each column, doc_id > 7 and attr_id > 3, would lose both of the
    // rows that should follow.
    const QString after = last ? QStringLiteral("WHERE (doc_id, attr_id) > (%1, %2) ")
                                     .arg(last->value(0).toLongLong())
                                     .arg(last->value(1).toLongLong())
                               : QString();
    return QStringLiteral("SELECT doc_id,attr_id,value FROM doc_attr_values %1ORDER BY doc_id, attr_id LIMIT %2")
        .arg(after)
        .arg(kValuesPage);
}

} // namespace

DocAttrsCache* DocAttrsCache::instance()
{
    static DocAttrsCache cache;
    return &cache;
}

bool DocAttrsCache::init(QSqlDatabase* db)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The completion pass reads document kinds from the documents cache.
    DocumentsCache::DataLock data(DocumentsCache::DataLock::TakeUnlessHeld);
    // Held through the reads as well, so a setter on another thread waits and its change goes into
    // the new maps instead of being swapped away.
    QMutexLocker locker(&attrsMutex);
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db" << "is null";
        return false;
    }
    bool definitionsRead = false;
    QList<DocAttributeInfo> freshAttributes = DocAttributeMgr::loadAttributes(connection.db(), &definitionsRead);
    QHash<qint64, Values> freshValues;
    // A failed read of the definitions is told by the flag, as an empty list may also mean that
    // none are defined.
    if (!definitionsRead || !readValues(connection.db(), &freshValues)) {
        LOG_ERR << DB_ERR << "document attributes cache not refilled; it keeps" << values.size()
                << "documents' values";
        return false;
    }
    addEmptyValues(freshAttributes, freshValues);

    attributes.swap(freshAttributes);
    values.swap(freshValues);
    // Done by the first successful fill only; a reload would otherwise append the same captions
    // again.
    if (systemCaptions.isEmpty()) {
        for (const SystemAttribute& system : kSystemAttributes) {
            systemCaptions << QString::fromUtf8(system.caption);
            systemColumns.insert(systemCaptions.last(), QString::fromLatin1(system.column));
        }
    }
    LOG_DBG << "document attributes cache filled for:" << elapsed.elapsed() << "ms, definitions:"
            << attributes.size() << "documents with values:" << values.size();
    return true;
}

bool DocAttrsCache::readValues(QSqlDatabase* db, QHash<qint64, Values>* values)
{
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    QList<QSqlRecord> page;
    // An empty record asks for the first page; after that the last row of each page carries the
    // key to the next query. Only an empty page ends the loop, so 25000 rows take four queries:
    // 10000, 10000, 5000 and none.
    for (QSqlRecord last;; last = page.last()) {
        if (!smeta->selectRecords(valuesPageQuery(last.isEmpty() ? nullptr : &last), &page))
            return false;
        if (page.isEmpty())
            return true;
        for (const QSqlRecord& row : qAsConst(page))
            (*values)[row.value(0).toLongLong()].insert(row.value(1).toLongLong(), row.value(2).toString());
    }
}

// Only the documents that have a value get the rest of their kind's
// attributes; the others get their defaults when a folder answer meets them.
void DocAttrsCache::addEmptyValues(const QList<DocAttributeInfo>& attributes, QHash<qint64, Values>& values)
{
    // The unlocked lookup relies on the data mutex that init() took or found held.
    const DocumentsCache* documents = DocumentsCache::instance();
    for (auto it = values.begin(); it != values.end(); ++it) {
        DocInfo document;
        if (!documents->getDocumentNoLock(it.key(), document))
            continue;
        // With attributes 1, 2 and 3 for the kind and a stored value for 2, the document gains
        // empty strings for 1 and 3. The contains() test protects the stored value, which insert()
        // would overwrite.
        for (const DocAttributeInfo& attribute : attributes) {
            if (attribute.doc_types.contains(document.type) && !it->contains(attribute.id))
                it->insert(attribute.id, QString());
        }
    }
}

QList<DocAttributeInfo> DocAttrsCache::getAttributes() const
{
    QMutexLocker locker(&attrsMutex);
    return attributes;
}

QString DocAttrsCache::getAttributeName(qint64 attrId) const
{
    QMutexLocker locker(&attrsMutex);
    for (const DocAttributeInfo& attribute : attributes) {
        if (attribute.id == attrId)
            return attribute.name;
    }
    return QString();
}

DocAttrsCache::Values DocAttrsCache::getDocAttrValues(qint64 docId) const
{
    QMutexLocker locker(&attrsMutex);
    // value() gives an empty map for an unknown document without creating an entry, as operator[]
    // would.
    return values.value(docId);
}

// The lookup takes the documents cache's mutex and reads this cache, so it
// runs before this cache's mutex is taken.
DocAttrsCache::Values DocAttrsCache::makeDefaultValues(qint64 docId)
{
    DocInfo document;
    if (!DocumentsCache::instance()->getDocument(docId, document))
        return Values();
    QMutexLocker locker(&attrsMutex);
    Values defaults;
    for (const DocAttributeInfo& attribute : qAsConst(attributes)) {
        // value(0) yields an empty default for a counter without params, where plain indexing
        // would run out of range.
        if (attribute.doc_types.contains(document.type))
            defaults.insert(attribute.id, attribute.type == kCounterType ? attribute.params.value(0) : QString());
    }
    // Replaces a whole entry if there is one, so values already held for the document give way to
    // the defaults.
    values.insert(docId, defaults);
    return defaults;
}

void DocAttrsCache::setDocAttrValue(qint64 docId, qint64 attrId, const QString& value)
{
    QMutexLocker locker(&attrsMutex);
    // operator[] creates the entry when the document has none; it then holds this one attribute
    // and no others of its kind.
    values[docId].insert(attrId, value);
}

void DocAttrsCache::setDocAttrValues(qint64 docId, const Values& docValues)
{
    QMutexLocker locker(&attrsMutex);
    if (docValues.isEmpty())
        values.remove(docId);
    else
        values.insert(docId, docValues);
}

void DocAttrsCache::removeDocuments(const QList<qint64>& docIds)
{
    QMutexLocker locker(&attrsMutex);
    for (qint64 id : docIds)
        values.remove(id);
}

QHash<qint64, DocAttrsCache::Values> DocAttrsCache::getSnapshot() const
{
    QMutexLocker locker(&attrsMutex);
    // The caller's copy stays as it is: a later write to the cache detaches from it first.
    return values;
}

bool DocAttrsCache::isSystemAttribute(const QString& name) const
{
    QMutexLocker locker(&attrsMutex);
    return systemCaptions.contains(name);
}

QString DocAttrsCache::getSystemAttrColumn(const QString& name) const
{
    QMutexLocker locker(&attrsMutex);
    return systemColumns.value(name);
}
