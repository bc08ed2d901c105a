/*
 * Installs a GLib log writer that hands warnings, criticals and errors to Qt's message handler as
 * one "domain: message" line each.
 */
#include "glibmessages.h"

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <glib.h>

namespace GlibMessages {

namespace {

QByteArray fieldText(const GLogField& field)
{
    const char* text = static_cast<const char*>(field.value);
    if (!text)
        return QByteArray();
    // A negative length marks a null-terminated string; otherwise the value is exactly that many
    // bytes and need not end in a null.
    return field.length < 0 ? QByteArray(text) : QByteArray(text, int(field.length));
}

// Below a warning GLib writes only what G_MESSAGES_DEBUG asks for: its own
// writer decides those.
GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    if (!(level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)))
        return g_log_writer_default(level, fields, count, data);
    QByteArray domain("GLib");
    QByteArray message;
    for (gsize i = 0; i < count; ++i) {
        if (qstrcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = fieldText(fields[i]);
        else if (qstrcmp(fields[i].key, "MESSAGE") == 0)
            message = fieldText(fields[i]);
    }
    const QString line = QString::fromUtf8(domain + ": " + message);
    // Criticals and errors both become critical, not fatal: ending the process after an error is
    // left to GLib.
    if (level & G_LOG_LEVEL_WARNING)
        QMessageLogger().warning().noquote() << line;
    else
        QMessageLogger().critical().noquote() << line;
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void route()
{
    g_log_set_writer_func(write, nullptr, nullptr);
}

} // namespace GlibMessages
