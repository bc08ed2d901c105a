/*
 * Keeps the tree of approval templates and folders, and puts a template's rows on a document's
 * sheet. An item's tree row names the folder it lies in (cur_folder_id) and the folder above that
 * (parent_folder_id); a template's content rows point to it by parent_id. Listing and reading
 * query directly and filter through TemplateViewer, while changes run as one unit through
 * writeSheet. Rights and ownership come from the session's user, not from the request. Applying a
 * template takes its rows from the request, not from the stored template, and renumbers both the
 * new stages and those after them.
 */
#include "Commands/AgreementCommands/templatecommands.h"

#include "Cache/docversionscache.h"
#include "Cache/userscache.h"
#include "CmdCreator/agreementreplies.h"
#include "agreements/agreementsheet.h"
#include "agreements/sheetdb.h"
#include "records/agreementinfo.h"
#include "records/rightsmask.h"
#include "records/userinfo.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QSqlRecord>
#include <QVariant>

#include <memory>

using namespace AgreementSheet;

namespace {

// The words insertItem passes on to build a default name, one for each kind of item.
const QString kTemplateWord = QStringLiteral("Шаблон");
const QString kFolderWord = QStringLiteral("Папка");

QString attr(const QDomElement& request, const char* name)
{
    return request.attribute(QLatin1String(name));
}

// Takes the owner as the request names it; the commands that store the item replace it with the
// session's user first.
AgreementTemplateInfo itemOf(const QDomElement& request)
{
    AgreementTemplateInfo item;
    item.id = attr(request, "id").toLongLong();
    item.parentFolderId = attr(request, "parentFolderId").toLongLong();
    item.curFolderId = attr(request, "curFolderId").toLongLong();
    item.ownerId = attr(request, "ownerId").toLongLong();
    item.type = qint8(attr(request, "type").toInt());
    item.typeOwner = qint8(attr(request, "typeOwner").toInt());
    item.name = attr(request, "name");
    return item;
}

// Reads the columns by name, so it needs a record of the full row, as the SELECT * queries give.
AgreementTemplateInfo itemOf(const QSqlRecord& record)
{
    AgreementTemplateInfo item;
    item.id = record.value(QStringLiteral("id")).toLongLong();
    item.parentFolderId = record.value(QStringLiteral("parent_folder_id")).toLongLong();
    item.curFolderId = record.value(QStringLiteral("cur_folder_id")).toLongLong();
    item.ownerId = record.value(QStringLiteral("owner_id")).toLongLong();
    item.type = qint8(record.value(QStringLiteral("type")).toInt());
    item.typeOwner = qint8(record.value(QStringLiteral("type_owner")).toInt());
    item.name = record.value(QStringLiteral("name")).toString();
    return item;
}

// Manages every user's templates: shares them, changes and removes them.
bool sharesTemplates(const SessionUserInfo& user)
{
    return user.hasRight(RightsMask::Admin) || user.hasRight(RightsMask::ShareAgreementTemplates);
}

// What the listing shows a user: an item bound to its owner's division only
// within that division, unless the user manages every template. Reading a
// template follows the same rule, so nothing the listing hides can be read.
class TemplateViewer
{
public:
    // The user's own division is looked up once here, so a listing needs at most one more lookup
    // for each item, that of its owner.
    explicit TemplateViewer(const SessionUserInfo& user)
        : m_seesAll(sharesTemplates(user))
        , m_division(UsersCache::instance()->getUser(user.id).division)
    {
    }
    bool sees(const AgreementTemplateInfo& item) const
    {
        // Only type 1 ties an item to a division. The cheap tests come first, so the owner is
        // looked up only when the divisions decide.
        return item.typeOwner != 1 || m_seesAll
               || UsersCache::instance()->getUser(item.ownerId).division == m_division;
    }

private:
    bool m_seesAll;
    QString m_division;
};

// Deleting a large subtree names its ids a slice at a time, well within the
// number of values one statement may bind.
const int kIdsPerDelete = 500;

// The items below top, top included, from one read of the whole tree, so the
// walk costs one statement however many items it meets; an item met twice (a
// damaged tree with a cycle) is not walked again. owners gets the owner of
// every item that has a row.
bool collectSubtree(SheetDb& db, qint64 top, QList<qint64>* ids, QHash<qint64, qint64>* owners)
{
    // The order of the columns matters here, as the values are read by position: 0 is the id, 1
    // the folder the item lies in, 2 the owner.
    QList<QSqlRecord> rows;
    if (!db.select(QStringLiteral("SELECT id, cur_folder_id, owner_id FROM templates_tree_agreement"), {}, &rows))
        return false;
    QMultiHash<qint64, qint64> children;
    // Files each item under its folder, so that the walk finds a folder's content without another
    // query.
    for (const QSqlRecord& row : qAsConst(rows)) {
        const qint64 id = row.value(0).toLongLong();
        children.insert(row.value(1).toLongLong(), id);
        owners->insert(id, row.value(2).toLongLong());
    }
    *ids = {top};
    QSet<qint64> seen{top};
    // The list is both the result and the queue: items appended here are visited later in the same
    // loop, which ends when no new ones turn up. With 6 and 7 in folder 5 and 8 in folder 6,
    // starting at 5 gives 5, 6, 7, 8.
    for (int next = 0; next < ids->size(); ++next) {
        // A copy of the children, so appending to ids does not disturb the inner loop.
        const QList<qint64> below = children.values(ids->at(next));
        for (qint64 child : below) {
            if (!seen.contains(child)) {
                seen.insert(child);
                ids->append(child);
            }
        }
    }
    return true;
}

// The user removes the subtree only when every item of it is theirs; the
// root (0) and an item without a row belong to nobody.
bool ownsAll(const QList<qint64>& ids, const QHash<qint64, qint64>& owners, qint64 userId)
{
    // One item of another user anywhere below is enough to refuse the whole removal; there is no
    // partial delete. The contains() test keeps an id without a row from passing with the default
    // owner 0.
    for (qint64 id : ids) {
        if (!owners.contains(id) || owners.value(id) != userId)
            return false;
    }
    return true;
}

// A new item goes at the root, or into a folder the user may change: one of
// their own, or any for a user who manages every template. Others' folders
// are not the user's to fill: what lies in a folder keeps its owner from
// removing it.
bool mayPlaceIn(SheetDb& db, qint64 folderId, qint64 userId, bool managesAll)
{
    // The root has no row of its own, so it must be let through before the query, which would find
    // no owner for it.
    if (folderId == AgreementTemplateInfo::kRoot || managesAll)
        return true;
    // A folder without a row is nobody's.
    QList<QSqlRecord> rows;
    // A failed query counts as a refusal, the same as a folder of another owner.
    return db.select(QStringLiteral("SELECT owner_id FROM templates_tree_agreement WHERE id=?"), {folderId}, &rows)
           && !rows.isEmpty() && rows.first().value(0).toLongLong() == userId;
}

bool deleteItems(SheetDb& db, const QList<qint64>& ids)
{
    // 1200 ids make three rounds of 500, 500 and 200; mid() returns a shorter slice at the end.
    // The rounds belong to the caller's one unit, so a failure in the last also undoes the first.
    for (int from = 0; from < ids.size(); from += kIdsPerDelete) {
        QVariantList values;
        QStringList marks;
        for (qint64 id : ids.mid(from, kIdsPerDelete)) {
            values << id;
            marks << QStringLiteral("?");
        }
        const QString list = marks.join(QLatin1Char(','));
        // Both tables get the same slice. A folder has no content rows, so its id matches nothing
        // in the second statement.
        if (!db.exec(QStringLiteral("DELETE FROM templates_tree_agreement WHERE id IN (%1)").arg(list), values)
            || !db.exec(QStringLiteral("DELETE FROM templates_agreement WHERE parent_id IN (%1)").arg(list), values))
            return false;
    }
    return true;
}

// Gives the item a new id and, when unnamed, the default name of its kind,
// and stores its tree row.
bool insertItem(SheetDb& db, AgreementTemplateInfo& item, const QString& word)
{
    // The id and the name are written into the caller's item: a template's content rows need the
    // id as their parent, and the reply for a new folder sends both.
    item.id = db.nextId(QStringLiteral("templates_tree_agreement"));
    if (item.id == 0)
        return false;
    // A name from the request is stored as it is. A default name is worked out from the names
    // already in the target folder, so this query must run before the insert.
    if (item.name.isEmpty()) {
        QStringList names;
        if (!db.selectColumn(QStringLiteral("SELECT name FROM templates_tree_agreement WHERE cur_folder_id=?"),
                             {item.curFolderId}, &names)
            || names.isEmpty())
            return false;
        item.name = nextDefaultName(names, word);
    }
    return db.exec(QStringLiteral("INSERT INTO templates_tree_agreement (id, parent_folder_id, cur_folder_id, "
                                  "owner_id, type, type_owner, name) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {item.id, item.parentFolderId, item.curFolderId, item.ownerId, int(item.type),
                    int(item.typeOwner), item.name});
}

} // namespace

// --- Listing ---

GetTemplateListAgreementCommand::GetTemplateListAgreementCommand(const QDomElement& request)
    : m_folderId(attr(request, "curFolderId").toLongLong())
{
}

void GetTemplateListAgreementCommand::execute()
{
    // Only reads, so it runs directly and not as a unit of writeSheet.
    SheetDb db;
    QList<QSqlRecord> records;
    if (!db.select(QStringLiteral("SELECT * FROM templates_tree_agreement WHERE cur_folder_id=?"), {m_folderId},
                   &records))
        return fail();
    // The session's user, whatever user the request names.
    const TemplateViewer viewer(context().user);
    QList<AgreementTemplateInfo> items;
    for (const QSqlRecord& record : qAsConst(records)) {
        const AgreementTemplateInfo item = itemOf(record);
        if (viewer.sees(item))
            items << item;
    }
    // The folder that the client's way up leads to; -1 stands for the root, which has none above
    // it.
    qint64 up = -1;
    if (m_folderId != AgreementTemplateInfo::kRoot) {
        // The items carry the id of the folder above, which saves a query. For folder 12 lying in
        // folder 4, an item in 12 has parentFolderId 4.
        if (!items.isEmpty()) {
            up = items.last().parentFolderId;
        } else {
            // With no visible item, either because the folder is empty or because all are hidden,
            // the folder's own row tells where it lies.
            QStringList folder;
            if (!db.selectColumn(QStringLiteral("SELECT cur_folder_id FROM templates_tree_agreement WHERE id=?"),
                                 {m_folderId}, &folder))
                return fail();
            // A folder that is gone leads back to the root.
            up = folder.isEmpty() ? 0 : folder.first().toLongLong();
        }
    }
    emit signalSendCmd(socket, CmdCreator::getTemplateListAgreement(items, m_folderId, up));
}

// --- Reading a template ---

GetTemplateAgreementCommand::GetTemplateAgreementCommand(const QDomElement& request)
    : m_templateId(attr(request, "tempId"))
{
}

void GetTemplateAgreementCommand::execute()
{
    // The id is kept as text until here so that a malformed one fails; without the flag it would
    // read as 0 and look like an item that does not exist.
    bool isNumber = false;
    const qint64 id = m_templateId.toLongLong(&isNumber);
    SheetDb db;
    QList<QSqlRecord> items;
    if (!isNumber || !db.select(QStringLiteral("SELECT * FROM templates_tree_agreement WHERE id=?"), {id}, &items))
        return fail();
    // An id that names no item has no rows to show.
    if (items.isEmpty()) {
        emit signalSendCmd(socket, CmdCreator::getTemplateAgreement({}, {}, {}));
        return;
    }
    // The tree row is checked before the content is read. A hidden template answers with a
    // failure, while an unknown id gets empty lists.
    if (!TemplateViewer(context().user).sees(itemOf(items.first())))
        return fail();
    QList<QSqlRecord> records;
    if (!db.select(QStringLiteral("SELECT * FROM templates_agreement WHERE parent_id=?"), {id}, &records))
        return fail();
    // Three parallel lists: the entries at one index belong to the same content row, so each round
    // must add to all three.
    QStringList types;
    QStringList names;
    QStringList userIds;
    for (const QSqlRecord& record : qAsConst(records)) {
        types << record.value(QStringLiteral("type")).toString();
        names << record.value(QStringLiteral("name")).toString();
        userIds << record.value(QStringLiteral("user_id")).toString();
    }
    emit signalSendCmd(socket, CmdCreator::getTemplateAgreement(types, names, userIds));
}

// --- Saving a template ---

SaveTemplateAgreementCommand::SaveTemplateAgreementCommand(const QDomElement& request)
    : m_item(itemOf(request))
    , m_listsFit(splitList(attr(request, "names"), &m_names) && splitList(attr(request, "types"), &m_types)
                 && splitList(attr(request, "userIds"), &m_userIds))
{
}

void SaveTemplateAgreementCommand::execute()
{
    // The loop in the unit uses one index for all three lists, so lists of unequal length are
    // refused before anything is stored.
    if (!m_listsFit || m_names.size() != m_types.size() || m_names.size() != m_userIds.size())
        return fail();
    // A copy that the unit may change: insertItem gives it the id and perhaps a name, while m_item
    // stays as requested.
    AgreementTemplateInfo item = m_item;
    // The template is the session user's, whatever owner the request names.
    item.ownerId = context().user.id;
    const bool managesAll = sharesTemplates(context().user);
    const QStringList names = m_names;
    const QStringList types = m_types;
    const QStringList userIds = m_userIds;
    writeSheet(
        [item, managesAll, names, types, userIds](SheetDb& db) mutable {
            // The order matters: the folder is checked before anything is stored, and the tree row
            // comes before the content rows because they need its id.
            if (!mayPlaceIn(db, item.curFolderId, item.ownerId, managesAll) || !insertItem(db, item, kTemplateWord))
                return false;
            for (int i = 0; i < names.size(); ++i) {
                // Each content row takes an id of its own. A failure at any row fails the unit, so
                // no template is left with part of its rows.
                const qint64 rowId = db.nextId(QStringLiteral("templates_agreement"));
                if (rowId == 0
                    || !db.exec(QStringLiteral("INSERT INTO templates_agreement (id, parent_id, user_id, type, name) "
                                               "VALUES (?, ?, ?, ?, ?)"),
                                {rowId, item.id, userIds[i].toLongLong(), types[i].toInt(), names[i]}))
                    return false;
            }
            return true;
        },
        [] {});
}

// --- Creating a folder ---

AddTemplateFolderAgreementCommand::AddTemplateFolderAgreementCommand(const QDomElement& request)
    : m_item(itemOf(request))
{
}

void AddTemplateFolderAgreementCommand::execute()
{
    // Shared between the two lambdas, because the reply sends the id and the default name that
    // insertItem fills in.
    auto item = std::make_shared<AgreementTemplateInfo>(m_item);
    // The folder is the session user's, whatever owner the request names.
    item->ownerId = context().user.id;
    const bool managesAll = sharesTemplates(context().user);
    writeSheet(
        [item, managesAll](SheetDb& db) {
            // The insert runs only if the folder accepts the item; either refusal fails the unit.
            return mayPlaceIn(db, item->curFolderId, item->ownerId, managesAll) && insertItem(db, *item, kFolderWord);
        },
        [this, item] { emit signalSendCmd(socket, CmdCreator::createFolderTemplateAgreement(*item)); });
}

// --- Removing a subtree ---

RemoveTemplateAgreementCommand::RemoveTemplateAgreementCommand(const QDomElement& request)
    : m_id(attr(request, "id").toLongLong())
{
}

void RemoveTemplateAgreementCommand::execute()
{
    // The unit gets plain values instead of the command itself, so it does not depend on this
    // object while it runs.
    const qint64 top = m_id;
    const qint64 userId = context().user.id;
    const bool managesAll = sharesTemplates(context().user);
    writeSheet(
        [top, userId, managesAll](SheetDb& db) {
            QList<qint64> ids;
            QHash<qint64, qint64> owners;
            // The subtree is read, checked and deleted in one unit, so the ids that pass the
            // ownership check are the very ids deleted. A user who manages every template skips
            // that check.
            return collectSubtree(db, top, &ids, &owners) && (managesAll || ownsAll(ids, owners, userId))
                   && deleteItems(db, ids);
        },
        [this] { emit signalSendCmd(socket, CmdCreator::removeTemplateAgreement(m_id)); });
}

// --- Visibility ---

UpdateTemplatePermissionAgreementCommand::UpdateTemplatePermissionAgreementCommand(const QDomElement& request)
    : m_id(attr(request, "templateId").toLongLong())
    , m_typeOwner(attr(request, "type").toInt())
{
}

void UpdateTemplatePermissionAgreementCommand::execute()
{
    // Owning the template is not enough: its visibility is changed only by a user who manages
    // every template.
    if (!sharesTemplates(context().user))
        return fail();
    const qint64 id = m_id;
    // Narrowed to the type that itemOf reads the column into, so the stored value comes back
    // unchanged.
    const int typeOwner = int(qint8(m_typeOwner));
    writeSheet(
        [id, typeOwner](SheetDb& db) {
            return db.exec(QStringLiteral("UPDATE templates_tree_agreement SET type_owner=? WHERE id=?"),
                           {typeOwner, id});
        },
        [] {});
}

// --- Applying a template ---

AddTemplateAgreementCommand::AddTemplateAgreementCommand(const QDomElement& request)
    : m_docId(attr(request, "parentId"))
    , m_curStage(attr(request, "curStage"))
    , m_types(attr(request, "types"))
    , m_names(attr(request, "names"))
    , m_userIds(attr(request, "userIds"))
{
}

void AddTemplateAgreementCommand::execute()
{
    // The flags tell a real 0 from text that is not a number, which toLongLong and toInt would
    // also return as 0.
    bool docIsNumber = false;
    bool stageIsNumber = false;
    const qint64 docId = m_docId.toLongLong(&docIsNumber);
    const int curStage = m_curStage.toInt(&stageIsNumber);
    QStringList names;
    QStringList types;
    QStringList userIds;
    if (!docIsNumber || !stageIsNumber || !splitList(m_names, &names) || !splitList(m_types, &types)
        || !splitList(m_userIds, &userIds) || types.size() != names.size() || userIds.size() != names.size())
        return fail();
    if (!checkSheet(docId, SheetAccess::Edit))
        return;

    // The version is a cache's answer, so it is asked here.
    const int version = DocVersionsCache::instance()->getLastVersionNumber(docId);
    // What the unit works out for the reply, one entry for each row of the template: the names
    // with their final numbers, and the ids, stages and positions given to the rows.
    struct Outcome
    {
        QStringList names;
        QStringList ids;
        QStringList stages;
        QStringList positions;
    };
    // Held by both lambdas, so the lists the unit fills are the ones the reply reads afterwards.
    auto outcome = std::make_shared<Outcome>();
    outcome->names = names;
    writeSheet(
        [docId, curStage, version, types, userIds, outcome](SheetDb& db) {
            // Checks the room for all the template's rows at once, before the first is inserted.
            if (!hasRoomFor(db, docId, types.size()))
                return false;
            // The rows to move are read before the inserts. The new rows take stages from curStage
            // on, so a later query would pick them up as well and move them again.
            QList<QSqlRecord> moved;
            QStringList before;
            if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage>=?"),
                           {docId, curStage}, &moved)
                || !db.selectColumn(QStringLiteral("SELECT COALESCE(MAX(stage), 0) FROM agreements WHERE "
                                                   "parent_id=? AND stage<?"),
                                    {docId, curStage}, &before)
                || before.size() != 1)
                return false;
            // The highest stage before the insertion point, or 0 when there is none. It is added
            // to the template's captions, which count from their own start: with stages 1 and 2 on
            // the sheet and curStage 3, the template's "Этап 1" becomes "Этап 3".
            const int offset = before.first().toInt();

            QStringList& names = outcome->names;
            // Starts one below curStage because a stage row raises the number before it is used.
            // For curStage 3, a template of a stage, two approvers and another stage gets stage
            // and position 3/0, 3/1, 3/2 and 4/0.
            int stage = curStage - 1;
            int position = 0;
            int highest = 0;
            int opened = 0;
            for (int i = 0; i < names.size(); ++i) {
                const int type = types[i].toInt();
                if (type == StageRow) {
                    ++stage;
                    // The stage row itself takes position 0, so its first approver gets 1.
                    position = 0;
                    names[i] = renumberedStageName(names[i], offset);
                }
                const qint64 id = db.nextId(QStringLiteral("agreements"));
                if (id == 0
                    || !db.exec(QStringLiteral("INSERT INTO agreements (id, parent_id, user_id, res_agree, stage, "
                                               "type, name, num_in_stage, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                {id, docId, userIds[i].toLongLong(), int(NotSent), stage, type, names[i], position,
                                 version}))
                    return false;
                // Added only after the insert succeeded and in the order of the template's rows,
                // so the lists line up with the names and types in the reply.
                outcome->ids << QString::number(id);
                outcome->stages << QString::number(stage);
                outcome->positions << QString::number(position);
                ++position;
                // Counts a stage number the first time it appears; the approvers that follow share
                // it and add nothing.
                if (stage > highest) {
                    ++opened;
                    highest = stage;
                }
            }
            // The old rows make way for as many stages as were opened. With two new stages at 3
            // and 4, the old stage 3 becomes 5, and its caption goes up by two as well.
            for (const QSqlRecord& record : qAsConst(moved)) {
                AgreementInfo row;
                row.fromSqlRecord(record);
                const QString name = row.type == StageRow ? renumberedStageName(row.name, opened) : row.name;
                if (!db.exec(QStringLiteral("UPDATE agreements SET name=?, stage=? WHERE id=?"),
                             {name, row.stage + opened, row.id}))
                    return false;
            }
            return true;
        },
        [this, outcome] {
            // Types and users go back as the request sent them; only the captions may have
            // changed.
            emit signalSendCmd(socket, CmdCreator::addTemplateAgreement(m_types, outcome->names.join(QLatin1Char(';')),
                                                                        m_userIds, outcome->ids, outcome->stages,
                                                                        outcome->positions));
        });
}
