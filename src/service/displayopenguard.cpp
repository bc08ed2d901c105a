#include "displayopenguard.h"

#include "texts.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>

namespace {

QMutex g_mutex;
QByteArray g_tool;
// The platform names its trouble in its first warning ("could not connect
// to display :9"); the warnings after it and the fatal message only say that
// no platform could be started. The first is the reason a person can act on.
QByteArray g_firstWarning;

} // namespace

DisplayOpenGuard::DisplayOpenGuard(const QString& tool)
{
    {
        QMutexLocker locker(&g_mutex);
        g_tool = tool.toLocal8Bit();
        g_firstWarning.clear();
    }
    m_previous = qInstallMessageHandler(&DisplayOpenGuard::handler);
}

DisplayOpenGuard::~DisplayOpenGuard()
{
    qInstallMessageHandler(m_previous);
}

void DisplayOpenGuard::handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray text = message.toLocal8Bit();
    QMutexLocker locker(&g_mutex);
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.constData());
        if ((type == QtWarningMsg || type == QtCriticalMsg) && g_firstWarning.isEmpty())
            g_firstWarning = text;
        return;
    }
    const QByteArray reason = g_firstWarning.isEmpty() ? text.split('\n').value(0) : g_firstWarning;
    std::fprintf(stderr, "%s: %s shows a window and cannot open the display: %s\n",
                 qPrintable(g_serviceName), g_tool.constData(), reason.constData());
    std::fflush(stderr);
    // Nothing of the tool has run yet, so nothing is left to close; a normal
    // exit would run the destructors of a half-made application.
    std::_Exit(kExitCode);
}
