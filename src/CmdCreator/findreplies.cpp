#include "CmdCreator/findreplies.h"

#include "records/attrvaluesxml.h"
#include "records/docinfo.h"
#include "records/recordsources.h"
#include "records/userinfo.h"

#include <QXmlStreamWriter>

namespace CmdCreator {

namespace {

// prefix_login ... prefix_group of a user record.
void writeUserTexts(QXmlStreamWriter& writer, const QString& prefix, const UserInfo& user)
{
    writer.writeAttribute(prefix + QLatin1String("_login"), user.login);
    writer.writeAttribute(prefix + QLatin1String("_fio"), user.fio);
    writer.writeAttribute(prefix + QLatin1String("_profession"), user.profession);
    writer.writeAttribute(prefix + QLatin1String("_group"), user.division);
}

// The checker and the responsible user: the type as a signed number, so an
// unknown user's reads -1.
void writeAssignee(QXmlStreamWriter& writer, const QString& prefix, qint64 id, const UserInfo& user)
{
    writer.writeAttribute(prefix + QLatin1String("_id"), QString::number(id));
    writer.writeAttribute(prefix + QLatin1String("_parent_id"), QString::number(user.parent_id));
    writer.writeAttribute(prefix + QLatin1String("_type"), QString::number(qint8(user.type)));
    writeUserTexts(writer, prefix, user);
}

void writeItem(QXmlStreamWriter& writer, const DocInfo& document, const RecordSources& sources)
{
    writer.writeStartElement(QStringLiteral("item_info"));
    writer.writeAttribute(QStringLiteral("id"), QString::number(document.id));
    writer.writeAttribute(QStringLiteral("name"), document.name);
    writer.writeAttribute(QStringLiteral("code"), document.code);
    writer.writeAttribute(QStringLiteral("date"), document.date);
    writer.writeAttribute(QStringLiteral("date_changed"), document.date_changed);
    writer.writeAttribute(QStringLiteral("status_date_finish"), document.status_date_finish);
    writer.writeAttribute(QStringLiteral("status"), QString::number(document.status));
    writer.writeAttribute(QStringLiteral("status_date"), document.status_date);
    writer.writeAttribute(QStringLiteral("type"), QString::number(document.type));
    writer.writeAttribute(QStringLiteral("id_vid"), QString::number(document.id_vid));
    writer.writeAttribute(QStringLiteral("desc"), document.desc);
    writer.writeAttribute(QStringLiteral("path"), document.path);

    const UserInfo owner = sources.getUser(document.owner);
    writer.writeAttribute(QStringLiteral("owner_id"), QString::number(owner.id));
    writeUserTexts(writer, QStringLiteral("owner"), owner);
    writer.writeAttribute(QStringLiteral("owner_parent_id"), QString::number(owner.parent_id));
    writeAssignee(writer, QStringLiteral("checker"), document.checker_id, sources.getUser(document.checker_id));
    writeAssignee(writer, QStringLiteral("responsible"), document.responsible_id,
                  sources.getUser(document.responsible_id));
    writer.writeAttribute(QStringLiteral("doc_sum"), document.doc_sum);
    DocAttributeMgr::writeAttrValues(document.attr_values, writer);
    writer.writeEndElement();
}

} // namespace

// The tree form, written by a stream writer rather than built as a DOM: a
// search of many documents writes a page for every fifty, and the writer
// costs a fraction of the DOM's time and keeps the attributes in the order
// written here.
QString findResult(const QList<DocInfo>& documents, const RecordSources& sources)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartElement(QStringLiteral("command::find_result"));
    for (const DocInfo& document : documents)
        writeItem(writer, document, sources);
    writer.writeEndElement();
    writer.writeEndDocument();
    // Without a declaration the writer still breaks the line before the
    // root.
    if (text.startsWith(QLatin1Char('\n')))
        text.remove(0, 1);
    return text;
}

} // namespace CmdCreator
