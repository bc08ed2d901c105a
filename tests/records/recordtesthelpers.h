#pragma once

#include "records/conclusioninfo.h"
#include "records/docactinfo.h"
#include "records/docinfo.h"
#include "records/recordsources.h"
#include "records/userinfo.h"

#include <QDomDocument>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

// The caches as the record writers see them, filled by each test.
class FakeRecordSources : public RecordSources
{
public:
    UserInfo getUser(qint64 id) const override { return users.value(id); }
    int getLastVersionNumber(qint64 docId) const override { return lastVersions.value(docId); }
    QList<DocActInfo> getActs(qint64 docId) const override { return acts.value(docId); }
    QString getDocumentName(qint64 docId) const override
    {
        return documents.contains(docId) ? documents.value(docId).name : QString();
    }
    bool findBuildingAbove(qint64 parentId, DocInfo& building) const override
    {
        return DocInfo::findBuilding(parentId, lookup(), building);
    }
    QList<ReconcilementInfo> getReconcilements(qint64 conclusionId) const override
    {
        return reconcilements.value(conclusionId);
    }
    QString getPath(qint64 docId) const override { return paths.value(docId); }
    QString getStatusName(qint64 statusId) const override { return statusNames.value(statusId); }

    DocInfo::DocumentLookup lookup() const
    {
        return [this](qint64 id, DocInfo& document) {
            if (!documents.contains(id))
                return false;
            document = documents.value(id);
            return true;
        };
    }

    void addUser(qint64 id, qint64 parentId, quint8 type, const QString& login,
                 const QString& fio = QString(), const QString& profession = QString(),
                 const QString& division = QString())
    {
        UserInfo user;
        user.id = id;
        user.parent_id = parentId;
        user.type = type;
        user.login = login;
        user.fio = fio;
        user.profession = profession;
        user.division = division;
        users.insert(id, user);
    }

    void addDocument(qint64 id, qint64 parentId, qint8 type, const QString& name)
    {
        DocInfo document;
        document.id = id;
        document.parent_id = parentId;
        document.type = type;
        document.name = name;
        documents.insert(id, document);
    }

    QHash<qint64, UserInfo> users;
    QHash<qint64, int> lastVersions;
    QHash<qint64, QList<DocActInfo>> acts;
    QHash<qint64, DocInfo> documents;
    QHash<qint64, QList<ReconcilementInfo>> reconcilements;
    QHash<qint64, QString> paths;
    QHash<qint64, QString> statusNames;
};

// The stream form of one element written by write into a "doc" element.
inline QString streamXml(const std::function<void(QXmlStreamWriter&)>& write,
                         const QString& tag = QStringLiteral("doc"))
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.writeStartElement(tag);
    write(writer);
    writer.writeEndElement();
    return text;
}

// The attribute names of the outermost element of xml, in written order.
inline QStringList attributeNames(const QString& xml)
{
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    QStringList names;
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute& attribute : attributes)
        names << attribute.name().toString();
    return names;
}

// An element's XML with its attributes sorted by name, children in order: the
// DOM keeps no attribute order, so the two forms are compared this way.
inline QString canonicalXml(const QDomElement& element)
{
    QStringList attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr attribute = map.item(i).toAttr();
        attributes << attribute.name() + QLatin1String("=\"") + attribute.value()
                + QLatin1Char('"');
    }
    attributes.sort();
    QString text = QLatin1Char('<') + element.tagName() + QLatin1Char(' ')
        + attributes.join(QLatin1Char(' ')) + QLatin1Char('>');
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        text += canonicalXml(child);
    return text + QLatin1String("</") + element.tagName() + QLatin1Char('>');
}

inline QString canonicalXml(const QString& xml)
{
    QDomDocument document;
    document.setContent(xml);
    return canonicalXml(document.documentElement());
}

// A golden text written over several lines for reading: line breaks and the
// indentation after them are one blank, and none is left before ">" or "/>"
// or between elements.
inline QString oneLine(const QString& golden)
{
    QString text = golden.trimmed();
    text.replace(QRegularExpression(QStringLiteral("\\s*\\n\\s*")), QStringLiteral(" "));
    text.replace(QLatin1String(" />"), QLatin1String("/>"));
    text.replace(QLatin1String(" >"), QLatin1String(">"));
    text.replace(QLatin1String("> <"), QLatin1String("><"));
    return text;
}
