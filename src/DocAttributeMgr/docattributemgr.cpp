#include "DocAttributeMgr/docattributemgr.h"

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"

#include <QDomDocument>
#include <QDomElement>
#include <QSqlRecord>
#include <QXmlStreamWriter>

namespace DocAttributeMgr {

namespace {

const QString& valueTag()
{
    static const QString tag = QStringLiteral("attr_value");
    return tag;
}

} // namespace

QList<DocAttributeInfo> loadAttributes(QSqlDatabase* db, bool* ok)
{
    if (ok)
        *ok = false;
    if (!db) {
        LOG_ERR << "db==0";
        return {};
    }
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    QList<QSqlRecord> definitionRows;
    QList<QSqlRecord> valueRows;
    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM doc_attributes"), &definitionRows)
        || !smeta->selectRecords(QStringLiteral("SELECT * FROM attr_values"), &valueRows))
        return {};

    QMap<qint64, DocAttributeInfo> byId;
    for (const QSqlRecord& row : qAsConst(definitionRows)) {
        DocAttributeInfo attribute;
        attribute.fromSqlRecord(row);
        byId.insert(attribute.id, attribute);
    }
    for (const QSqlRecord& row : qAsConst(valueRows)) {
        AttrValueInfo value;
        value.fromSqlRecord(row);
        const auto owner = byId.find(value.attr_id);
        if (owner != byId.end())
            owner->values.append(value);
    }
    if (ok)
        *ok = true;
    return byId.values();
}

void appendAttrValues(const QMap<qint64, QString>& values, QDomDocument& document,
                      QDomElement& parent)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QDomElement element = document.createElement(valueTag());
        element.setAttribute(QStringLiteral("attr_id"), it.key());
        element.setAttribute(QStringLiteral("value"), it.value());
        parent.appendChild(element);
    }
}

void writeAttrValues(const QMap<qint64, QString>& values, QXmlStreamWriter& writer)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        writer.writeStartElement(valueTag());
        writer.writeAttribute(QStringLiteral("attr_id"), QString::number(it.key()));
        writer.writeAttribute(QStringLiteral("value"), it.value());
        writer.writeEndElement();
    }
}

QMap<qint64, QString> readAttrValues(const QDomElement& element)
{
    QMap<qint64, QString> values;
    for (QDomElement child = element.firstChildElement(valueTag()); !child.isNull();
         child = child.nextSiblingElement(valueTag())) {
        values.insert(child.attribute(QStringLiteral("attr_id")).toLongLong(),
                      child.attribute(QStringLiteral("value")));
    }
    return values;
}

QString joinIds(const QList<int>& ids, const QString& separator)
{
    // Empty, not null: a column of no kinds holds the empty text.
    QString text = QStringLiteral("");
    for (int id : ids)
        text += QString::number(id) + separator;
    return text;
}

} // namespace DocAttributeMgr
