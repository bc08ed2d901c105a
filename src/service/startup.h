#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The program's main. With a tool switch as its first argument the program
// is an administration tool that runs one job and exits; otherwise it is the
// service, handed to the service framework, or installed and started when it
// is not installed yet. The return value is the process exit code.
int qMain(int argc, char** argv);

// The initialisation every process of the program runs first, one process at
// a time: the log file, the message handler, the data folders, the cached
// settings, and the storage and warehouse databases created or brought to
// their latest schema. False, after error lines, when a data folder cannot
// be made or the storage database cannot be opened or brought up to date;
// failure, when given, then says which and why. A warehouse database in that
// state is logged and left as it is; a database of a newer schema than the
// program's is used with a warning.
bool initServer(QString* failure = nullptr);

bool isServiceInstalled();

// Installs the service through a child process of this executable ("-i"),
// marks the service entry, and starts the service through a second child,
// which ends once the service runs. Returns the start's exit code: 0 when
// the service runs, non-zero (its reason on the error stream) when it could
// not be installed or started.
int installService();

// Runs the tool that arguments (the whole command line) ask for: the first
// tool switch found anywhere on the line, in the tools' fixed order. Returns
// the tool's exit code. Needs a QApplication.
int runTool(const QStringList& arguments);

// What the "-settings" tool shows: the settings window lives in a library
// above this one, so the program installs a runner that shows it modally
// and returns the dialog's result. Without one the tool shows nothing.
using SettingsWindowRunner = std::function<int()>;
void setSettingsWindowRunner(SettingsWindowRunner runner);

// The administrator login and the administrators dialog live in a library
// above this one as well. The login runner answers whether an administrator
// logged in; without one neither "-admins" nor "-settings" opens anything.
using AdminLoginRunner = std::function<bool()>;
void setAdminLoginRunner(AdminLoginRunner runner);
using AdminsDialogRunner = std::function<int()>;
void setAdminsDialogRunner(AdminsDialogRunner runner);
