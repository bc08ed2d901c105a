#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QMap>
#include <QString>
#include <QVector>

class QXmlStreamWriter;
class XmlTextWriter;
class UserInfo;

// One writer for both XML forms of a record: the DOM form (attributes set on
// an element, children appended) and the stream form (attributes written into
// the open element, then children). Records describe their content once, in
// the order the stream form needs, so the two forms cannot drift apart.
class XmlSink
{
public:
    virtual ~XmlSink() = default;

    virtual void attribute(const QString& name, const QString& value) = 0;
    virtual void startChild(const QString& name) = 0;
    virtual void endChild() = 0;
    // The "attr_value" children of a document's attribute values.
    virtual void attrValues(const QMap<qint64, QString>& values) = 0;

    // An attribute named by prefix and suffix together; the sinks that can
    // write the name without joining it first do.
    virtual void attribute(const QString& prefix, QLatin1String suffix, const QString& value);

    void attribute(const char* name, const QString& value);
    void attribute(const char* name, qint64 value);
    void attribute(const char* name, int value);
    void flag(const char* name, bool value);

    // The order of the user attributes differs between the answers that carry
    // them; the clients read them by name, but the orders are kept as they are.
    enum class UserOrder {
        IdParentTypeTexts, // id, parent_id, type, login, fio, profession, group
        IdTextsTypeParent, // id, login, fio, profession, group, type, parent_id
    };
    // prefix_id ... prefix_group of a user record; the type as a signed number,
    // so the empty record's type gives "-1".
    void user(const QString& prefix, const UserInfo& user, UserOrder order);
};

class DomXmlSink : public XmlSink
{
public:
    DomXmlSink(QDomDocument& document, QDomElement& element);
    // Children are created in the element's own document.
    explicit DomXmlSink(QDomElement& element);

    void attribute(const QString& name, const QString& value) override;
    void startChild(const QString& name) override;
    void endChild() override;
    void attrValues(const QMap<qint64, QString>& values) override;
    using XmlSink::attribute;

private:
    QDomDocument m_document; // a handle on the caller's document
    QVector<QDomElement> m_open; // the element being written is last
};

class StreamXmlSink : public XmlSink
{
public:
    explicit StreamXmlSink(QXmlStreamWriter& writer);

    void attribute(const QString& name, const QString& value) override;
    void startChild(const QString& name) override;
    void endChild() override;
    void attrValues(const QMap<qint64, QString>& values) override;
    using XmlSink::attribute;

private:
    QXmlStreamWriter& m_writer;
};

// The stream form through XmlTextWriter, for the longest answers.
class TextXmlSink : public XmlSink
{
public:
    explicit TextXmlSink(XmlTextWriter& writer);

    void attribute(const QString& name, const QString& value) override;
    void attribute(const QString& prefix, QLatin1String suffix, const QString& value) override;
    void startChild(const QString& name) override;
    void endChild() override;
    void attrValues(const QMap<qint64, QString>& values) override;
    using XmlSink::attribute;

private:
    XmlTextWriter& m_writer;
};
