/*
 * Builds the XML answers about storages, material values and materials. Most functions start a
 * TreeMessage under a fixed root tag, write attributes on that root or on child elements, and
 * return its text; the smallest answers go through singleAttributeMessage instead. A single record
 * is written on the root itself, while lists get one child per entry in the order given. Nothing
 * is kept between calls, so each answer depends on its arguments alone.
 */
#include "CmdCreator/warehousereplies.h"

#include "CmdCreator/cmdcreator.h"
#include "warehouse/materialinfo.h"
#include "warehouse/storageinfo.h"
#include "warehouse/wealthinfo.h"

namespace CmdCreator {

namespace {

// Used for the root of createStorage and for each child of storagesList, so an attribute added or
// renamed here changes both answers.
void setStorageAttributes(QDomElement& element, const StorageInfo& storage)
{
    element.setAttribute(QStringLiteral("id"), storage.id);
    element.setAttribute(QStringLiteral("name"), storage.name);
    element.setAttribute(QStringLiteral("state"), storage.state);
    element.setAttribute(QStringLiteral("is_empty"), flag(storage.is_empty));
    element.setAttribute(QStringLiteral("timestamp"), storage.timestamp);
}

// The short answer shared by changeStorage and changeMaterial: it confirms which row changed and
// its timestamp, and carries none of the row's other fields.
QString changedRow(const QString& name, qint64 id, quint64 timestamp)
{
    TreeMessage message(name);
    message.root().setAttribute(QStringLiteral("id"), id);
    message.root().setAttribute(QStringLiteral("timestamp"), timestamp);
    return message.text();
}

void appendGroupItems(TreeMessage& message, const QString& tag, const QList<GroupPair>& pairs)
{
    // The list element is made before the loop, so empty pairs still leave an empty element under
    // the root. A pair (3, 7) becomes a group_item with group_id 3 and item_id 7; repeated pairs
    // are written again.
    QDomElement list = message.appendChild(message.root(), tag);
    for (const GroupPair& pair : pairs) {
        QDomElement item = message.appendChild(list, QStringLiteral("group_item"));
        item.setAttribute(QStringLiteral("group_id"), pair.first);
        item.setAttribute(QStringLiteral("item_id"), pair.second);
    }
}

} // namespace

QString informationStoragesManageError(int code)
{
    return singleAttributeMessage(QStringLiteral("information::storages_manage_error"),
                                  QStringLiteral("code"), code);
}

QString createStorage(const StorageInfo& storage)
{
    TreeMessage message(QStringLiteral("command::create_storage"));
    setStorageAttributes(message.root(), storage);
    return message.text();
}

QString changeStorage(const StorageInfo& storage)
{
    return changedRow(QStringLiteral("command::change_storage"), storage.id, storage.timestamp);
}

QString removeStorages(bool success, const QString& data)
{
    // Both attributes are written whatever the outcome, and data reads differently in each case,
    // so success has to be looked at first.
    TreeMessage message(QStringLiteral("command::remove_storages"));
    message.root().setAttribute(QStringLiteral("success"), flag(success));
    message.root().setAttribute(QStringLiteral("data"), data);
    return message.text();
}

QString storagesList(const QList<StorageInfo>& storages)
{
    TreeMessage message(QStringLiteral("command::storages_list"));
    for (const StorageInfo& storage : storages) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("storage_info"));
        setStorageAttributes(item, storage);
    }
    return message.text();
}

QString informationChangeStorage(const QMap<qint64, bool>& isEmptyByStorage)
{
    TreeMessage message(QStringLiteral("information::change_storage"));
    // QMap iterates by ascending key and holds a key once, so {5: true, 2: false} gives storage 2
    // and then storage 5, one element each.
    for (auto it = isEmptyByStorage.cbegin(); it != isEmptyByStorage.cend(); ++it) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("storage_info"));
        item.setAttribute(QStringLiteral("id"), it.key());
        item.setAttribute(QStringLiteral("is_empty"), flag(it.value()));
    }
    return message.text();
}

QString wealthList(const QList<WealthInfo>& wealth, const QList<GroupPair>& wealthGroups,
                   const QList<GroupPair>& requestGroups, const QString& selected)
{
    TreeMessage message(QStringLiteral("command::wealth_list"));
    // A null string counts as empty here too, so both leave the attribute out.
    if (!selected.isEmpty())
        message.root().setAttribute(QStringLiteral("selected"), selected);
    QDomElement rows = message.appendChild(message.root(), QStringLiteral("wealth"));
    for (const WealthInfo& row : wealth) {
        QDomElement item = message.appendChild(rows, QStringLiteral("wealth_info"));
        // QDomElement is a handle that shares its node, so what toXml writes to item lands in the
        // message's tree without appending it again.
        row.toXml(item);
    }
    appendGroupItems(message, QStringLiteral("wealth_group"), wealthGroups);
    appendGroupItems(message, QStringLiteral("request_group"), requestGroups);
    return message.text();
}

QString changeWealth(const QList<TimestampPair>& changed)
{
    TreeMessage message(QStringLiteral("command::change_wealth"));
    for (const TimestampPair& row : changed) {
        // Rows follow the order of changed and are not merged: an id given twice gives two
        // elements.
        QDomElement item = message.appendChild(message.root(), QStringLiteral("wealth_info"));
        item.setAttribute(QStringLiteral("id"), row.first);
        item.setAttribute(QStringLiteral("timestamp"), row.second);
    }
    return message.text();
}

QString removeWealth(const QString& data)
{
    return singleAttributeMessage(QStringLiteral("command::remove_wealth"), QStringLiteral("data"), data);
}

QString appendWealth(bool groupCreated, qint64 requestId, qint64 groupId, const WealthInfo& wealth)
{
    TreeMessage message(QStringLiteral("command::append_wealth"));
    message.root().setAttribute(QStringLiteral("group_created"), flag(groupCreated));
    message.root().setAttribute(QStringLiteral("request_id"), requestId);
    message.root().setAttribute(QStringLiteral("group_id"), groupId);
    // The row's own fields go on the same root as the three attributes above, so their names must
    // differ: setting an attribute that exists replaces its value.
    wealth.toXml(message.root());
    return message.text();
}

QString factResults(const QList<WealthInfo>& facts)
{
    TreeMessage message(QStringLiteral("command::fact_results"));
    for (const WealthInfo& fact : facts) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("fact_result"));
        fact.toXml(item);
    }
    return message.text();
}

QString createMaterial(const MaterialInfo& material)
{
    TreeMessage message(QStringLiteral("command::create_material"));
    // The material is the root itself here, while materialsList puts the same toXml output on a
    // material_info child for each entry.
    material.toXml(message.root());
    return message.text();
}

QString changeMaterial(const MaterialInfo& material)
{
    return changedRow(QStringLiteral("command::change_material"), material.id, material.timestamp);
}

QString removeMaterials(const QString& data)
{
    return singleAttributeMessage(QStringLiteral("command::remove_materials"), QStringLiteral("data"),
                                  data);
}

QString materialsList(const QList<MaterialInfo>& materials)
{
    TreeMessage message(QStringLiteral("command::materials_list"));
    for (const MaterialInfo& material : materials) {
        QDomElement item = message.appendChild(message.root(), QStringLiteral("material_info"));
        material.toXml(item);
    }
    return message.text();
}

} // namespace CmdCreator
