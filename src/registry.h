#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The machine-wide key store. Each key path such as
// "HKEY_LOCAL_MACHINE\Software\ZimStorageServer" is one INI file under the
// registry folder (ZIM_REGISTRY_DIR, else <program dir>/registry), named after
// the path with "\" turned into "/" plus ".ini". A write failed when
// QSettings::status() is not NoError after sync().
namespace Registry {

QString iniPath(const QString& keyPath);
// Parent folders are created; a missing file is created owner-only (0600)
// because some keys hold secrets, and an existing one loses every
// permission of group and others.
std::unique_ptr<QSettings> open(const QString& keyPath);
bool exists(const QString& keyPath);
// Removes the key with its values and sub-keys; true when nothing is left.
bool remove(const QString& keyPath);

} // namespace Registry
