/*
 * Fills in the application part of the service base for one application type: creating the object
 * and running its event loop.
 */
#pragma once

#include "qtservicebase.h"

#include <QPointer>

// A service whose application object is of type Application
// (QCoreApplication, QApplication, ...).
template <typename Application>
class QtService : public QtServiceBase
{
public:
    QtService(int argc, char** argv, const QString& name)
        : QtServiceBase(argc, argv, name)
    {
    }

protected:
    Application* application() const { return m_application; }

    void createApplication(int& argc, char** argv) override
    {
        m_application = new Application(argc, argv);
    }

    int executeApplication() override { return Application::exec(); }

private:
    // Becomes null by itself when runDispatched() deletes the application through
    // QCoreApplication::instance().
    QPointer<Application> m_application;
};
