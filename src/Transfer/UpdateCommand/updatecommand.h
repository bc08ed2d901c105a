#pragma once

#include <QString>

// Where the client updates lie: the newest setup program of the server's own
// client in "./update/" and the newest distributive of the client product in
// "./KL/update/". Both are looked up afresh on every request.
namespace UpdateCommand {

// The path of the most recently modified "SetupZIM-storage*.exe" (name case
// ignored; equal times in ascending name order), or empty text. Creates the
// folder when it is missing. The choice is by modification time alone: an
// older version copied in later wins.
QString findNewestSetup();
// The same for "distr_kevra_lumo_storage*.exe".
QString findNewestSetupKL();

// The version a setup file's path names: 2.1.3.45 for a path ending in
// "SetupZIM-storage2.1.3.45-x64.exe"; empty text when it names none.
QString setupVersion(const QString& path);

} // namespace UpdateCommand
