#pragma once

#include <QString>

// How the administration tools tell the running service what to reload.
namespace Utils {

// Sends request (an XML text) to the running service's command port in the
// clients' frame: a 4-byte little-endian length, then the CP1251 body
// scrambled with the command-channel key. No answer is read. True when the
// request was handed to the socket, or when the service is not running (then
// nothing is sent); false when no connection came within 3000 ms.
bool sendCommandToServer(const QString& request);

} // namespace Utils
