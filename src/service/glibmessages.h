#pragma once

// GLib, under Qt's event loops, writes its own lines to the error stream,
// where no pacing reaches them: an event loop that cannot poll (an open-files
// limit lowered below the descriptors it polls) warns at each of its turns,
// tens of thousands of lines a second, until the server has fitted the limit
// again. Routed here, they go through Qt's message handler, which paces each
// line the program does not write itself.
namespace GlibMessages {

// Once, as the process starts, before GLib has written anything.
void route();

} // namespace GlibMessages
