/*
 * Builds the XML answers that list a folder's contents, and the one that gathers a document's
 * details. The listings go through shared templates: the folder's status is read once to settle
 * the edit lock, then each entry is written by its own DocInfo::writeXml. Folder listings with
 * bread crumbs use XmlTextWriter, the smaller answers use streamMessage, and the details answer is
 * a TreeMessage filled group by group. The Cp1251 folder listing can also be written in slices on
 * several threads; its bytes must equal those of a single writer, so the slices and the frame
 * around them repeat what writeFolderListing does.
 */
#include "CmdCreator/listingreplies.h"

#include "Cache/doclistentries.h"
#include "Cache/docversioninfo.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/subscribeinfo.h"
#include "CmdCreator/cmdcreator.h"
#include "agreements/agreementfileinfo.h"
#include "records/agreementinfo.h"
#include "records/conclusioninfo.h"
#include "records/cumulstatementinfo.h"
#include "records/docinfo.h"
#include "records/xmlsink.h"
#include "records/xmltextwriter.h"

#include <QThread>
#include <QVector>
#include <QXmlStreamWriter>
#include <QtConcurrent>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace CmdCreator {

namespace {

// Shared by the listings that go through writeItem; the attachments answer passes a tag of its own
// to writeElement instead.
const QString ItemTag = QStringLiteral("item_info");

// Writer: QXmlStreamWriter, or XmlTextWriter for the longest answers.
template <typename Writer>
void writeElement(Writer& writer, const QString& tag, const DocInfo& record, const RecordSources& sources)
{
    writer.writeStartElement(tag);
    // The start tag is still open here, so writeXml can add attributes to the element before any
    // child of it.
    record.writeXml(writer, sources);
    writer.writeEndElement();
}

// The folder's status is fetched once per answer: while it forbids editing,
// every entry is written as one that inherits its permissions.
bool locksEditing(const DocInfo& folder)
{
    // The abilities are a bit mask, so the other bits the status carries don't affect the answer.
    return StatusesCache::instance()->getStatus(folder.status).abilities & StatusInfo::EditLock;
}

// The caller works out editLocked beforehand with locksEditing, which lets the sliced listing call
// this from several threads without each looking the status up.
template <typename Writer>
void writeItem(Writer& writer, const DocInfo& entry, bool editLocked, const RecordSources& sources)
{
    if (editLocked && !entry.parent_perm) {
        // The entry belongs to the caller's list and is const, so the flag is changed on a copy.
        // The copy is made just for an entry whose flag would differ; one that already inherits is
        // written straight from the list.
        DocInfo inheriting(entry);
        inheriting.parent_perm = true;
        writeElement(writer, ItemTag, inheriting, sources);
    } else {
        writeElement(writer, ItemTag, entry, sources);
    }
}

// Every entry of the list gets the lock of this one folder, whatever status the entry itself has.
template <typename Writer>
void writeItems(Writer& writer, const DocInfo& folder, const QList<DocInfo>& entries, const RecordSources& sources)
{
    const bool editLocked = locksEditing(folder);
    for (const DocInfo& entry : entries)
        writeItem(writer, entry, editLocked, sources);
}

// The mask as a signed 8-bit number, so an unknown mask reads "-1".
QString permissionsText(const DocInfo& folder)
{
    return QString::number(int(folder.access));
}

// The bread crumbs from the top of the tree (the last position) down to the
// folder itself (position 0).
template <typename Writer>
void writeBreadCrumbs(Writer& writer, const DocInfo& folder)
{
    // Walks backwards because the ids are stored from the folder upwards. With ids {30, 20, 10}
    // the elements come out as 10, 20, 30, and the last one is the folder itself. An empty list
    // writes nothing.
    for (int position = folder.bread_crumb_ids.size() - 1; position >= 0; --position) {
        writer.writeEmptyElement(QStringLiteral("folder_names"));
        writer.writeAttribute(QStringLiteral("doc_id"),
                              QString::number(folder.bread_crumb_ids.at(position)));
        // value() rather than at(): if there are fewer names than ids, the crumb gets an empty
        // name and its id still reaches the client.
        writer.writeAttribute(QStringLiteral("name"), folder.bread_crumbs.value(position));
    }
}

// The listing's element opened, with its attributes.
void writeListingHead(XmlTextWriter& writer, const QString& name, const DocInfo& folder, qint64 selectedId,
                      const QString& path)
{
    // The start tag is left open for the caller. The first child written after this closes it, so
    // no attribute can be added once an entry or a crumb is out.
    writer.writeStartElement(name);
    writer.writeAttribute(QStringLiteral("id"), QString::number(folder.id));
    writer.writeAttribute(QStringLiteral("parent_id"), QString::number(folder.parent_id));
    // The folder's own name, seen as the parent of the listed entries, whereas parent_id above is
    // the id of the folder's own parent.
    writer.writeAttribute(QStringLiteral("parent_name"), folder.name);
    writer.writeAttribute(QStringLiteral("permissions"), permissionsText(folder));
    writer.writeAttribute(QStringLiteral("selected_id"), QString::number(selectedId));
    writer.writeAttribute(QStringLiteral("path"), path);
}

// The order here, head, entries, crumbs, closing tag, is repeated in pieces by listingFrame and
// folderDataCp1251. A change to one must be made in the other, or the same folder would be
// answered differently depending on its number of entries.
void writeFolderListing(XmlTextWriter& writer, const QString& name, const DocInfo& folder,
                        const QList<DocInfo>& entries, qint64 selectedId, const QString& path,
                        const RecordSources& sources)
{
    writer.writeStartDocument();
    writeListingHead(writer, name, folder, selectedId, path);
    writeItems(writer, folder, entries, sources);
    writeBreadCrumbs(writer, folder);
    writer.writeEndElement();
    writer.writeEndDocument();
}

// About a thousand characters an entry; room left over costs no memory
// until it is written. A listing longer than the cap grows as usual.
int expectedListingChars(const QList<DocInfo>& entries)
{
    // 1000 entries give 4096 + 1024000 = 1028096. The cap is reached at 131068 entries and holds
    // for any larger list. The sum is done in 64 bits, so a long list can't overflow before qMin
    // cuts it, and the result fits an int.
    const qint64 kMaxExpected = 128 * 1024 * 1024;
    return int(qMin(kMaxExpected, 4096 + qint64(entries.size()) * 1024));
}

// The common body of folderData and docByPathFound, which differ just in the name of the root
// element.
QString folderListing(const QString& name, const DocInfo& folder, const QList<DocInfo>& entries,
                      qint64 selectedId, const QString& path, const RecordSources& sources)
{
    XmlTextWriter writer(expectedListingChars(entries));
    writeFolderListing(writer, name, folder, entries, selectedId, path, sources);
    return writer.text();
}


// Element tags of "command::doc_info", one per group.
const QString VersionTag = QStringLiteral("version");
// The tags are part of the answer's format: the client tells the groups apart by them, since all
// the groups are direct children of the same root.
const QString PermissionTag = QStringLiteral("permission");
const QString SubscribeTag = QStringLiteral("subscribe");
const QString HistoryTag = QStringLiteral("history");
const QString AttachmentTag = QStringLiteral("attachment");
// Plural, yet appendGroup still makes one element per link; the same goes for the conclusions tag
// below.
const QString LinksTag = QStringLiteral("links");
const QString ConclusionsTag = QStringLiteral("conclusions");
const QString AgreementTag = QStringLiteral("agreement");
const QString DocAgreementTag = QStringLiteral("doc_agreement");
const QString CumulStatementTag = QStringLiteral("cumul_statement");

// Digits without separators, in 24-hour time: 2 March 2021, 16:05:09 reads "20210302160509".
const QString DateTimeFormat = QStringLiteral("yyyyMMddhhmmss");
// The permission entries of the document's author and of everybody.
const qint64 AuthorEntry = 0;
// These two ids stand for no user record, so permissionUserName must test for them before it turns
// to the login.
const qint64 EverybodyEntry = -1;

// A user's type as a signed 8-bit number: the empty record's reads "-1".
int signedType(const UserInfo& user)
{
    // Narrowing to eight signed bits turns a stored 255 into -1, while values up to 127 stay as
    // they are.
    return qint8(user.type);
}

// fio, profession and group of a user record.
void setUserTexts(QDomElement& element, const UserInfo& user)
{
    element.setAttribute(QStringLiteral("fio"), user.fio);
    element.setAttribute(QStringLiteral("profession"), user.profession);
    element.setAttribute(QStringLiteral("group"), user.division);
}

// Writes one version with its author's texts. The author is named by login, and the date goes
// through DateTimeFormat.
void setVersion(QDomElement& element, const DocVersionAuthorInfo& version)
{
    element.setAttribute(QStringLiteral("number"), int(version.version));
    element.setAttribute(QStringLiteral("author"), version.author_info.login);
    setUserTexts(element, version.author_info);
    element.setAttribute(QStringLiteral("date"), version.date.toString(DateTimeFormat));
    element.setAttribute(QStringLiteral("comment"), version.comment);
    element.setAttribute(QStringLiteral("type"), int(version.type));
    element.setAttribute(QStringLiteral("extension"), version.extension);
    element.setAttribute(QStringLiteral("sum"), version.sum);
    element.setAttribute(QStringLiteral("res_agree"), int(version.res_agree));
    element.setAttribute(QStringLiteral("num_invest"), version.num_invest);
    element.setAttribute(QStringLiteral("grounding"), version.grounding);
    element.setAttribute(QStringLiteral("name_estimate"), version.name_estimate);
    element.setAttribute(QStringLiteral("num_estimate"), version.num_estimate);
    element.setAttribute(QStringLiteral("parent_vers"), version.parent_vers);
}

// The name shown for a permission entry. The two special entries get fixed texts, sent to the
// client as they stand; any other id gets the login from the record carried in the entry.
QString permissionUserName(const UserPermission& permission)
{
    if (permission.user_id == AuthorEntry)
        return QStringLiteral("Автор");
    if (permission.user_id == EverybodyEntry)
        return QStringLiteral("Все");
    return permission.user.login;
}

// The raw user_id is written beside the name, so the special entries can still be told by 0 and -1
// rather than by their text.
void setPermission(QDomElement& element, const UserPermission& permission)
{
    element.setAttribute(QStringLiteral("user_id"), permission.user_id);
    element.setAttribute(QStringLiteral("type"), signedType(permission.user));
    element.setAttribute(QStringLiteral("user_name"), permissionUserName(permission));
    setUserTexts(element, permission.user);
    element.setAttribute(QStringLiteral("mask"), permission.mask);
}

// Has the shape of a permission entry, but the name is simply the login, as no special ids are
// treated here, and three masks take the place of one.
void setSubscriber(QDomElement& element, const SubscriberEntry& subscriber)
{
    element.setAttribute(QStringLiteral("user_id"), subscriber.user_id);
    element.setAttribute(QStringLiteral("type"), signedType(subscriber.user));
    element.setAttribute(QStringLiteral("user_name"), subscriber.user.login);
    setUserTexts(element, subscriber.user);
    element.setAttribute(QStringLiteral("mask_subscribe"), int(subscriber.mask_subscribe));
    element.setAttribute(QStringLiteral("mask_types_changes"), int(subscriber.mask_types_changes));
    // The attribute and the field have different names: mask_enabled carries the subscriber's
    // flags.
    element.setAttribute(QStringLiteral("mask_enabled"), int(subscriber.flags));
}

void setHistory(QDomElement& element, const HistoryItem& item)
{
    // The parent of the history entry's author, not of the entry. It is set here on its own,
    // before setHistoryAttributes is given the same element.
    element.setAttribute(QStringLiteral("parent_id"), item.author.parent_id);
    setHistoryAttributes(element, item);
}

void setAttachment(QDomElement& element, const DocAttachmentEntry& attachment)
{
    element.setAttribute(QStringLiteral("id"), attachment.id);
    element.setAttribute(QStringLiteral("name"), attachment.name);
    element.setAttribute(QStringLiteral("extension"), attachment.extension);
    element.setAttribute(QStringLiteral("desc"), attachment.desc);
    element.setAttribute(QStringLiteral("date"), attachment.date.toString(DateTimeFormat));
    element.setAttribute(QStringLiteral("type"), attachment.type);
    // The sink works on this same element, so the owner's data becomes attributes of the
    // attachment under the "owner" prefix, not a child element.
    DomXmlSink(element).user(QStringLiteral("owner"), attachment.owner, XmlSink::UserOrder::IdParentTypeTexts);
}

void setLink(QDomElement& element, const DocLinkEntry& link)
{
    element.setAttribute(QStringLiteral("id"), link.id);
    element.setAttribute(QStringLiteral("owner"), link.owner);
    // Passed on as the link entry holds it, without DateTimeFormat, unlike the dates of versions
    // and attachments.
    element.setAttribute(QStringLiteral("date_create"), link.date);
    element.setAttribute(QStringLiteral("name"), link.name);
    element.setAttribute(QStringLiteral("path"), link.path);
    element.setAttribute(QStringLiteral("access"), link.access);
}

// The attribute names mix two spellings, such as user_id and parentId. They are matched by name on
// the other side, so they must not be evened out here alone.
void setAgreement(QDomElement& element, const AgreementInfo& agreement)
{
    element.setAttribute(QStringLiteral("id"), agreement.id);
    element.setAttribute(QStringLiteral("parentId"), agreement.parent_id);
    element.setAttribute(QStringLiteral("user_id"), agreement.user_id);
    element.setAttribute(QStringLiteral("userIdSetEcp"), agreement.user_id_set_ecp);
    element.setAttribute(QStringLiteral("type"), int(agreement.type));
    element.setAttribute(QStringLiteral("resAgree"), int(agreement.res_agree));
    element.setAttribute(QStringLiteral("stage"), int(agreement.stage));
    element.setAttribute(QStringLiteral("numInStage"), int(agreement.num_in_stage));
    element.setAttribute(QStringLiteral("version"), int(agreement.version));
    element.setAttribute(QStringLiteral("name"), agreement.name);
    element.setAttribute(QStringLiteral("fileId"), agreement.file_id);
    element.setAttribute(QStringLiteral("date"), agreement.date_result);
    element.setAttribute(QStringLiteral("comments"), agreement.comments);
    element.setAttribute(QStringLiteral("ecp"), agreement.ecp);
}

// Two documents are named here under different spellings: parentDocId comes from parent_doc_id,
// doc_id from the field of the same name.
void setDocAgreement(QDomElement& element, const AgreementFileInfo& file)
{
    element.setAttribute(QStringLiteral("id"), file.id);
    element.setAttribute(QStringLiteral("parentDocId"), file.parent_doc_id);
    element.setAttribute(QStringLiteral("employeeId"), file.employee_id);
    element.setAttribute(QStringLiteral("doc_id"), file.doc_id);
    element.setAttribute(QStringLiteral("filename"), file.filename);
}

// One child with the tag per record of the list, filled by fill.
template<typename Record, typename Fill>
void appendGroup(TreeMessage& message, const QString& tag, const QList<Record>& records, Fill fill)
{
    // An empty list adds no element at all, so a missing group and an empty one look the same to
    // the reader. The list's order becomes the order of the elements.
    for (const Record& record : records) {
        QDomElement element = message.appendChild(message.root(), tag);
        fill(element, record);
    }
}

} // namespace

// The text form of the listing; folderDataCp1251 gives the same element as encoded bytes.
QString folderData(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                   const QString& path, const RecordSources& sources)
{
    return folderListing(QStringLiteral("command::folder_data"), folder, entries, selectedId, path,
                         sources);
}

namespace {

// Tens of megabytes taken a small page at a time cost more in faults than in
// copying: the kernel is asked to back the whole pages of the range with
// large ones where it can. Advice only; nothing changes where it cannot.
void adviseLargePages(char* data, int size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    // The mask ~(kLarge - 1) works because the page size is a power of two. The start is rounded
    // up and the end down, so the advice never reaches outside the buffer. A 6 MB buffer starting
    // at 3 MB covers 3 to 9 MB and is advised for 4 to 8 MB.
    const quintptr kLarge = 2 * 1024 * 1024;
    const quintptr from = (quintptr(data) + kLarge - 1) & ~(kLarge - 1);
    const quintptr to = (quintptr(data) + quintptr(size)) & ~(kLarge - 1);
    // A buffer that holds no whole large page ends up with the end at or before the start: 2 MB
    // starting at 1 MB gives 2 and 2. Without the test, the unsigned difference could wrap round
    // to a huge length.
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(data)
    Q_UNUSED(size)
#endif
}

// The listing's bytes around its entries: the head up to and with the end
// of its start tag, and the bread crumbs with the closing tag.
struct ListingFrame
{
    // Both parts are in Cp1251, as the slices are, so the three can be joined byte by byte.
    QByteArray head;
    QByteArray tail;
};

// Makes the frame without seeing the entries: the head alone first, then the whole listing with
// nothing between head and crumbs, from which the head's length is cut off to leave the tail.
ListingFrame listingFrame(const QString& name, const DocInfo& folder, qint64 selectedId, const QString& path)
{
    ListingFrame frame;
    XmlTextWriter head(4096, XmlTextWriter::Form::Cp1251);
    head.writeStartDocument();
    writeListingHead(head, name, folder, selectedId, path);
    // Nothing written, but the start tag closed as before the first entry.
    head.writeWritten(QByteArray());
    frame.head = head.takeBytes();

    // The same writer state again, so that the closing tag matches; what it
    // wrote up to the entries is the head.
    XmlTextWriter whole(4096 + frame.head.size(), XmlTextWriter::Form::Cp1251);
    // These three calls must stay the same as those for the head above. The cut below counts
    // bytes, so any difference would shift it and spoil the tail.
    whole.writeStartDocument();
    writeListingHead(whole, name, folder, selectedId, path);
    whole.writeWritten(QByteArray());
    writeBreadCrumbs(whole, folder);
    whole.writeEndElement();
    whole.writeEndDocument();
    // Even with no bread crumbs the tail is not empty, as it still holds the closing tag.
    frame.tail = whole.takeBytes().mid(frame.head.size());
    return frame;
}

} // namespace

// Gives the same bytes by one of two ways. A short list goes through one writer; a long one is
// split into ranges, written in parallel, framed, and copied into one buffer. Entries and sources
// are read from several threads at once in the second way and must not change until it returns.
QByteArray folderDataCp1251(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                            const QString& path, const RecordSources& sources)
{
    // A large folder's entries are written in slices side by side: writing
    // them is most of a listing's time, and every entry is an element of its
    // own, so the slices' bytes joined in order are what one writer makes.
    const int kEntriesPerSlice = 4096;
    // The division rounds down, so a slice never has fewer than 4096 entries. 8191 entries give 1
    // and take the single writer below; 8192 give 2 if the machine has at least two threads to
    // offer.
    const int slices = qMin(QThread::idealThreadCount(), entries.size() / kEntriesPerSlice);
    if (slices < 2) {
        XmlTextWriter writer(expectedListingChars(entries), XmlTextWriter::Form::Cp1251);
        writeFolderListing(writer, QStringLiteral("command::folder_data"), folder, entries, selectedId, path,
                           sources);
        return writer.takeBytes();
    }
    // Looked up once before the threads start, so all slices apply the same lock even if the
    // status changes meanwhile.
    const bool editLocked = locksEditing(folder);
    QVector<QPair<int, int>> ranges;
    for (int i = 0; i < slices; ++i) {
        // Each range starts where the previous one ends, so rounding neither drops nor repeats an
        // entry. 12289 entries in 3 slices start at 0, 4096 and 8192, with lengths 4096, 4096 and
        // 4097. The product is taken in 64 bits because entries times slices may not fit an int.
        const int from = int(qint64(entries.size()) * i / slices);
        ranges.append({from, int(qint64(entries.size()) * (i + 1) / slices) - from});
    }
    // The results come back in the order of the ranges, whichever thread finishes first, and the
    // joining below relies on that. The call blocks until all are done, so the lambda may capture
    // locals by reference.
    const QList<QByteArray> written = QtConcurrent::blockingMapped<QList<QByteArray>>(
        ranges, std::function<QByteArray(const QPair<int, int>&)>([&](const QPair<int, int>& range) {
            // Each slice has its own writer, so the threads share no output. The size expected for
            // the whole listing is divided among them.
            XmlTextWriter slice(expectedListingChars(entries) / slices,
                                XmlTextWriter::Form::Cp1251);
            for (int i = range.first; i < range.first + range.second; ++i)
                writeItem(slice, entries.at(i), editLocked, sources);
            return slice.takeBytes();
        }));
    const ListingFrame frame = listingFrame(QStringLiteral("command::folder_data"), folder, selectedId, path);

    // The parts are copied into the reply side by side too, in pieces of a
    // few megabytes: the reply is fresh memory, and one thread alone spends
    // longer taking its pages than writing them.
    const int kPieceBytes = 2 * 1024 * 1024;
    // One copy job: where the bytes come from, how many there are, and their offset in the reply.
    // It owns nothing, so frame and written must stay alive and unchanged until the copying ends.
    struct Piece
    {
        const char* from;
        int size;
        qint64 at;
    };
    QVector<Piece> pieces;
    qint64 total = 0;
    // Cuts a part into pieces and reserves its place behind the parts before it. A 5 MB part gives
    // pieces of 2, 2 and 1 MB; an empty part gives none. The calls must follow the order of the
    // document: head, slices, tail.
    auto place = [&](const QByteArray& part) {
        for (int done = 0; done < part.size(); done += kPieceBytes)
            pieces.append({part.constData() + done, qMin(kPieceBytes, part.size() - done), total + done});
        total += part.size();
    };
    place(frame.head);
    for (const QByteArray& slice : written)
        place(slice);
    place(frame.tail);
    // Left unfilled on purpose: filling it would make this one thread touch all the pages first.
    // The pieces cover the whole length without gaps, so no byte stays unset.
    QByteArray reply(int(total), Qt::Uninitialized);
    // The pointer is taken once, before the threads start, so the workers write through it and
    // never call into the QByteArray.
    char* const out = reply.data();
    // Has to come before the copying: pages already taken in the small size would gain little from
    // the advice.
    adviseLargePages(out, reply.size());
    QtConcurrent::blockingMap(pieces, [out](const Piece& piece) {
        // The pieces cover separate ranges of the reply, so the threads need no lock and may
        // finish in any order.
        std::memcpy(out + piece.at, piece.from, size_t(piece.size));
    });
    return reply;
}

// The same layout as folderData, bread crumbs included, under another root name.
QString docByPathFound(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                       const QString& path, const RecordSources& sources)
{
    return folderListing(QStringLiteral("command::doc_by_path_found"), folder, entries, selectedId,
                         path, sources);
}

// Describes the folder itself more fully than the listings above, with extension, type and code,
// but writes no bread crumbs and no selected id.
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

// The folder is not written into the answer; it is needed just for its status, which decides the
// edit lock of the entries.
QString getSpecificFolder(const DocInfo& folder, const QList<DocInfo>& entries,
                          const RecordSources& sources)
{
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("command::get_specific_folder"));
        writeItems(writer, folder, entries, sources);
        writer.writeEndElement();
    });
}

// Takes no folder, so no edit lock is applied: each entry goes out with the parent_perm it has.
QString attachments(const QList<DocInfo>& entries, const RecordSources& sources)
{
    return streamMessage([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("command::attachments"));
        for (const DocInfo& entry : entries)
            writeElement(writer, QStringLiteral("attachment"), entry, sources);
        writer.writeEndElement();
    });
}

// Each list becomes one group of elements right under the root, in the order of the calls below.
// The records are used as given; id and type come from the caller and go on the root.
QString docInfo(const QList<DocVersionAuthorInfo>& versions, const QList<UserPermission>& permissions,
                const QList<QSharedPointer<SubscriberEntry>>& subscribers, const QList<HistoryItem>& history,
                const QList<DocAttachmentEntry>& attachments, const QList<DocLinkEntry>& links,
                const QList<ConclusionInfo>& conclusions, const QList<AgreementInfo>& agreements,
                const QList<AgreementFileInfo>& docAgreements,
                const QList<QSharedPointer<CumulStatementInfo>>& cumulStatementRows, qint64 id, int type,
                const RecordSources& sources)
{
    TreeMessage message(QStringLiteral("command::doc_info"));
    message.root().setAttribute(QStringLiteral("id"), id);
    message.root().setAttribute(QStringLiteral("type"), type);
    appendGroup(message, VersionTag, versions, setVersion);
    appendGroup(message, PermissionTag, permissions, setPermission);
    appendGroup(message, SubscribeTag, subscribers,
                [](QDomElement& element, const QSharedPointer<SubscriberEntry>& subscriber) {
                    // The pointer is followed without a test, so the list must hold no null; the
                    // same holds for the cumulative statement rows below.
                    setSubscriber(element, *subscriber);
                });
    appendGroup(message, HistoryTag, history, setHistory);
    appendGroup(message, AttachmentTag, attachments, setAttachment);
    appendGroup(message, LinksTag, links, setLink);
    appendGroup(message, ConclusionsTag, conclusions,
                [&](QDomElement& element, const ConclusionInfo& conclusion) {
                    // Unlike the plain setters, this one also needs the DOM document and the
                    // sources, hence the lambda that captures them.
                    conclusion.toXml(element, message.document(), sources);
                });
    appendGroup(message, AgreementTag, agreements, setAgreement);
    appendGroup(message, DocAgreementTag, docAgreements, setDocAgreement);
    appendGroup(message, CumulStatementTag, cumulStatementRows,
                [](QDomElement& element, const QSharedPointer<CumulStatementInfo>& row) { row->toXml(element); });
    return message.text();
}

} // namespace CmdCreator
