#pragma once

#include <QProgressDialog>

// A busy indicator for a job that must run to its end: no cancel button, no
// close button, and neither Escape nor the window manager ends it. Only the
// code that runs it ends it, with accept().
class UnclosingProgressDlg : public QProgressDialog
{
    Q_OBJECT

public:
    explicit UnclosingProgressDlg(QWidget* parent = nullptr);

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
