#pragma once

#include <QObject>

class QtServiceBase;

// Lives on the main thread and turns the control events posted by the
// dispatcher thread into calls of the service, then lets the waiting
// dispatcher go on.
class QtServiceControllerHandler : public QObject
{
    Q_OBJECT

public:
    explicit QtServiceControllerHandler(QtServiceBase* service);

protected:
    void customEvent(QEvent* event) override;

private:
    QtServiceBase* m_service;
};
