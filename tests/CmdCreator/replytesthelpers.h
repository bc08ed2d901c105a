#pragma once

// FakeRecordSources and canonicalXml: the caches as the record writers see
// them, and a message with its attributes in name order.
#include "../records/recordtesthelpers.h"

#include "records/userinfo.h"

#include <QDomDocument>
#include <QStringList>
#include <QXmlStreamReader>

// The canonical form of a tree-form message, or why the text is not one: the
// tree form has no declaration, ends with a line break and reads back.
inline QString tree(const QString& text)
{
    if (text.startsWith(QLatin1String("<?xml")) || !text.endsWith(QLatin1Char('\n')))
        return QStringLiteral("not in the tree form: ") + text;
    QDomDocument document;
    if (!document.setContent(text, false))
        return QStringLiteral("unreadable: ") + text;
    return canonicalXml(document.documentElement());
}

// Compares a tree-form message with the expected XML, attributes in any
// order; a failure shows both in full.
#define COMPARE_TREE(text, expected)                                                       \
    do {                                                                                   \
        const QString actual_ = tree(text);                                                \
        const QString expected_ = canonicalXml(expected);                                  \
        QVERIFY2(actual_ == expected_, qPrintable(actual_ + QLatin1Char('\n') + expected_)); \
    } while (false)

// The same for the stream form: the declaration first, then one line.
inline QString stream(const QString& text)
{
    if (!text.startsWith(QLatin1String("<?xml version=\"1.0\"?><")) || !text.endsWith(QLatin1Char('\n'))
        || text.count(QLatin1Char('\n')) != 1)
        return QStringLiteral("not in the stream form: ") + text;
    QDomDocument document;
    if (!document.setContent(text, false))
        return QStringLiteral("unreadable: ") + text;
    return canonicalXml(document.documentElement());
}

// The root's attributes as written, "name=value" in their order.
inline QStringList rootAttributes(const QString& text)
{
    // The stream reader refuses the "::" of message names, and only the
    // root's start tag is read.
    QString renamed = text;
    renamed.replace(QRegularExpression(QStringLiteral("<[a-z]+::\\w+")), QStringLiteral("<root"));
    QXmlStreamReader reader(renamed);
    reader.readNextStartElement();
    QStringList attributes;
    const QXmlStreamAttributes all = reader.attributes();
    for (const QXmlStreamAttribute& attribute : all)
        attributes << attribute.name().toString() + QLatin1Char('=') + attribute.value().toString();
    return attributes;
}

// The root's child elements in order, each as its tag followed by the named
// attributes: "item_info id=3 parent_perm=1".
inline QStringList children(const QString& text, const QStringList& names)
{
    QDomDocument document;
    document.setContent(text, false);
    QStringList result;
    for (QDomElement child = document.documentElement().firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        QStringList parts{child.tagName()};
        for (const QString& name : names) {
            if (child.hasAttribute(name))
                parts << name + QLatin1Char('=') + child.attribute(name);
        }
        result << parts.join(QLatin1Char(' '));
    }
    return result;
}

// A users-tree entry with the fields the answers show, made as the fake
// sources make theirs.
inline UserInfo makeUser(qint64 id, qint64 parentId, quint8 type, const QString& login,
                         const QString& fio = QString(), const QString& profession = QString(),
                         const QString& division = QString())
{
    FakeRecordSources made;
    made.addUser(id, parentId, type, login, fio, profession, division);
    return made.users.value(id);
}
