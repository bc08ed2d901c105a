#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

struct MaterialInfo;
struct StorageInfo;
struct WealthInfo;

// The answers of the warehouse commands: storages, material values with their
// groups and request groups, and the materials catalogue. Tree form. Several
// go out together through combinedCommand, "information::change_storage"
// first.
namespace CmdCreator {

// (group id, item id) of wealth_groups or request_groups.
using GroupPair = QPair<qint64, qint64>;
// (row id, its new timestamp).
using TimestampPair = QPair<qint64, quint64>;

// The failure of a warehouse, approval-sheet or document-creation command:
// 4 a query or write failed, 12 a row changed since the client read it.
QString informationStoragesManageError(int code);
QString createStorage(const StorageInfo& storage);
QString changeStorage(const StorageInfo& storage);
// success: the removed ids joined with ","; otherwise the names of the
// storages that still hold material values, joined with ", ".
QString removeStorages(bool success, const QString& data);
QString storagesList(const QList<StorageInfo>& storages);
// The storages whose is_empty flag has just changed, in ascending id.
QString informationChangeStorage(const QMap<qint64, bool>& isEmptyByStorage);
// "selected" only when the selection is not empty; the three lists are
// always present, empty or not.
QString wealthList(const QList<WealthInfo>& wealth, const QList<GroupPair>& wealthGroups,
                   const QList<GroupPair>& requestGroups, const QString& selected);
QString changeWealth(const QList<TimestampPair>& changed);
// The removed row ids joined with ",".
QString removeWealth(const QString& data);
QString appendWealth(bool groupCreated, qint64 requestId, qint64 groupId,
                     const WealthInfo& wealth);
QString factResults(const QList<WealthInfo>& facts);
QString createMaterial(const MaterialInfo& material);
QString changeMaterial(const MaterialInfo& material);
QString removeMaterials(const QString& data);
QString materialsList(const QList<MaterialInfo>& materials);

} // namespace CmdCreator
