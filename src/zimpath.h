#pragma once

#include <QString>

// The program's directories and database files by kind number (0 to 12),
// each a relative path resolved against the current directory.
namespace zimPath {

// The kind's relative path; empty for an unknown kind.
QString getPath(unsigned int kind);
// Creates the kind's directory with its missing parents; reports nothing.
void makePath(int kind);
// One debug line per kind: "zimPath", the kind and its path.
void printPaths();

} // namespace zimPath
