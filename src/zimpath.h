#pragma once

#include <QString>

// The program's directories and database files by kind number (0 to 12),
// each a relative path resolved against the current directory.
namespace zimPath {

// Every path kind by name; callers never use the bare numbers.
enum Kind : unsigned int {
    BasesDir = 0,
    LogDir = 1,
    StorageDir = 2,
    StorageTempDir = 3,
    BackupDir = 4,
    TemplatesDir = 5,
    ZimClientSettingsDir = 6,
    KlClientSettingsDir = 7,
    UpdateDir = 8,
    StorageDb = 9,
    KlUpdateDir = 10,
    KlUserTemplatesDir = 11,
    WealthDb = 12,
    KindCount = 13
};

// The kind's relative path; empty for an unknown kind.
QString getPath(unsigned int kind);
// Creates the kind's directory with its missing parents; reports nothing.
void makePath(int kind);
// The same, for callers that must not go on without the folder: false when
// it cannot be made, failure then naming the folder and the system's reason.
bool makePathChecked(int kind, QString* failure);
// One debug line per kind: "zimPath", the kind and its path.
void printPaths();

} // namespace zimPath
