#pragma once

#include "service/qtservice.h"

#include <QCoreApplication>

#include <memory>

class StorageServerController;

// The program's service: start brings the server up through the controller,
// stop takes it down, and the numbered control codes reload one part of the
// running server or schedule its stop. The framework calls each operation on
// the main thread, one at a time.
class Service : public QtService<QCoreApplication>
{
public:
    Service(int argc, char** argv, const QString& name);
    ~Service() override;

protected:
    void start() override;
    void stop() override;
    void pause() override;
    void resume() override;
    void processCommand(int code) override;

private:
    void endFailedStart();
    [[noreturn]] static void endBesideWorkUnderWay();

    std::unique_ptr<StorageServerController> m_controller;
};
