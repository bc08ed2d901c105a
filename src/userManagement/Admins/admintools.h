#pragma once

// Hands the start-up (a lower layer) the administrator login and the
// administrators dialog of the tools "-admins" and "-settings".
namespace AdminTools {

void install();

} // namespace AdminTools
