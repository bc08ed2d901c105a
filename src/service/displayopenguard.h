#pragma once

#include <QString>
#include <QtGlobal>

// Qt ends the process with abort (status 134) when the platform of its
// windows cannot be reached: a display that is gone, an X server that
// refuses the connection. While a guard lives (around the construction of a
// tool's QApplication), that end becomes the tools' usual refusal instead:
// one line naming the tool and Qt's reason on the error stream, status 1.
// Qt's other messages meanwhile go to the error stream as they are.
class DisplayOpenGuard
{
public:
    explicit DisplayOpenGuard(const QString& tool);
    ~DisplayOpenGuard();
    DisplayOpenGuard(const DisplayOpenGuard&) = delete;
    DisplayOpenGuard& operator=(const DisplayOpenGuard&) = delete;

    static constexpr int kExitCode = 1;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler m_previous;
};
