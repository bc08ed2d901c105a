#include "CmdCreator/listingreplies.h"

#include "Cache/statusescache.h"
#include "CmdCreator/cmdcreator.h"
#include "records/docinfo.h"

#include <QXmlStreamWriter>

namespace CmdCreator {

namespace {

const QString ItemTag = QStringLiteral("item_info");

void writeElement(QXmlStreamWriter& writer, const QString& tag, const DocInfo& record,
                  const RecordSources& sources)
{
    writer.writeStartElement(tag);
    record.writeXml(writer, sources);
    writer.writeEndElement();
}

// The folder's status is fetched once per answer: while it forbids editing,
// every entry is written as one that inherits its permissions.
void writeItems(QXmlStreamWriter& writer, const DocInfo& folder, const QList<DocInfo>& entries,
                const RecordSources& sources)
{
    const bool editLocked =
        StatusesCache::instance()->getStatus(folder.status).abilities & StatusInfo::EditLock;
    for (const DocInfo& entry : entries) {
        if (editLocked && !entry.parent_perm) {
            DocInfo inheriting(entry);
            inheriting.parent_perm = true;
            writeElement(writer, ItemTag, inheriting, sources);
        } else {
            writeElement(writer, ItemTag, entry, sources);
        }
    }
}

// The mask as a signed 8-bit number, so an unknown mask reads "-1".
QString permissionsText(const DocInfo& folder)
{
    return QString::number(int(folder.access));
}

// The bread crumbs from the top of the tree (the last position) down to the
// folder itself (position 0).
void writeBreadCrumbs(QXmlStreamWriter& writer, const DocInfo& folder)
{
    for (int position = folder.bread_crumb_ids.size() - 1; position >= 0; --position) {
        writer.writeEmptyElement(QStringLiteral("folder_names"));
        writer.writeAttribute(QStringLiteral("doc_id"),
                              QString::number(folder.bread_crumb_ids.at(position)));
        writer.writeAttribute(QStringLiteral("name"), folder.bread_crumbs.value(position));
    }
}

QString folderListing(const QString& name, const DocInfo& folder, const QList<DocInfo>& entries,
                      qint64 selectedId, const QString& path, const RecordSources& sources)
{
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(name);
        writer.writeAttribute(QStringLiteral("id"), QString::number(folder.id));
        writer.writeAttribute(QStringLiteral("parent_id"), QString::number(folder.parent_id));
        writer.writeAttribute(QStringLiteral("parent_name"), folder.name);
        writer.writeAttribute(QStringLiteral("permissions"), permissionsText(folder));
        writer.writeAttribute(QStringLiteral("selected_id"), QString::number(selectedId));
        writer.writeAttribute(QStringLiteral("path"), path);
        writeItems(writer, folder, entries, sources);
        writeBreadCrumbs(writer, folder);
        writer.writeEndElement();
    });
}

} // namespace

QString folderData(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                   const QString& path, const RecordSources& sources)
{
    return folderListing(QStringLiteral("command::folder_data"), folder, entries, selectedId, path,
                         sources);
}

QString docByPathFound(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                       const QString& path, const RecordSources& sources)
{
    return folderListing(QStringLiteral("command::doc_by_path_found"), folder, entries, selectedId,
                         path, sources);
}

QString folderStructure(const DocInfo& folder, const QList<DocInfo>& entries,
                        const RecordSources& sources)
{
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("command::folder_structure"));
        writer.writeAttribute(QStringLiteral("id"), QString::number(folder.id));
        writer.writeAttribute(QStringLiteral("parent_id"), QString::number(folder.parent_id));
        writer.writeAttribute(QStringLiteral("name"), folder.name);
        writer.writeAttribute(QStringLiteral("extension"), folder.extension);
        writer.writeAttribute(QStringLiteral("path"), folder.path);
        writer.writeAttribute(QStringLiteral("type"), QString::number(folder.type));
        writer.writeAttribute(QStringLiteral("code"), folder.code);
        writer.writeAttribute(QStringLiteral("permissions"), permissionsText(folder));
        writeItems(writer, folder, entries, sources);
        writer.writeEndElement();
    });
}

QString getSpecificFolder(const DocInfo& folder, const QList<DocInfo>& entries,
                          const RecordSources& sources)
{
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("command::get_specific_folder"));
        writeItems(writer, folder, entries, sources);
        writer.writeEndElement();
    });
}

QString attachments(const QList<DocInfo>& entries, const RecordSources& sources)
{
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("command::attachments"));
        for (const DocInfo& entry : entries)
            writeElement(writer, QStringLiteral("attachment"), entry, sources);
        writer.writeEndElement();
    });
}

} // namespace CmdCreator
