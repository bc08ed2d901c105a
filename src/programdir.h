#pragma once

#include <QString>

// The folder every relative path of the program resolves against: ZIM_HOME
// when it is set (tests, scripts/run), else the executable's own folder.
// Start-up makes it the current directory.
QString programDirectory();
