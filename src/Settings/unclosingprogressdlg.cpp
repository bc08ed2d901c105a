#include "Settings/unclosingprogressdlg.h"

#include <QCloseEvent>
#include <QKeyEvent>

UnclosingProgressDlg::UnclosingProgressDlg(QWidget* parent)
    : QProgressDialog(parent, Qt::WindowFlags())
{
    setCancelButton(nullptr);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    setWindowModality(Qt::WindowModal);
    setAutoClose(false);
    setAutoReset(false);
    setRange(0, 0);
}

// Escape and the window's close request both end in reject().
void UnclosingProgressDlg::reject()
{
}

void UnclosingProgressDlg::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
}

// QProgressDialog would hide itself on a close request.
void UnclosingProgressDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
