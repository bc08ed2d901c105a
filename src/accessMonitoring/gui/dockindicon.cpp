// The pictures of the document kinds in the journal's object picker.
#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/gui/journalicons.h"

#include <QIcon>

namespace {

using JournalIcons::Shape;

// Kinds that share a picture share its colour and letter.
QIcon sheet(const QColor& colour, const QString& letter)
{
    // The shape is fixed here, so a case below chooses only colour and letter.
    return JournalIcons::make(Shape::Sheet, colour, letter);
}

} // namespace

// The cases fall through to group kinds: 9 runs on into the return of 2, giving both the same blue
// sheet. Numbers in the gaps, such as 8, 10 or 19, reach the default.
QIcon AccessMonitoringMgr::docKindIcon(int kind)
{
    const QColor estimate(60, 120, 200);
    const QColor form(120, 120, 120);
    switch (kind) {
    case 0:
        // The folder is drawn in colours of its own, so no colour or letter is passed.
        return JournalIcons::make(Shape::Folder);
    case 1:
    case 11:
        return sheet(QColor(90, 150, 90), QStringLiteral("Д"));
    case 2:
    case 9:
        return sheet(estimate, QStringLiteral("С"));
    case 3:
        return sheet(QColor(150, 90, 170), QStringLiteral("Н"));
    case 4:
        return sheet(QColor(170, 90, 130), QStringLiteral("К"));
    case 5:
        return sheet(QColor(200, 130, 40), QStringLiteral("П"));
    case 6:
        return sheet(QColor(40, 140, 150), QStringLiteral("О"));
    case 7:
    case 12:
        return sheet(QColor(30, 80, 160), QStringLiteral("Σ"));
    case 13:
    case 18:
        return sheet(QColor(160, 110, 60), QStringLiteral("З"));
    case 14:
    case 15:
    case 16:
    case 17:
    case 20:
        return sheet(form, QStringLiteral("Ф"));
    default:
        // A null icon rather than a blank sheet, so a caller can test it with isNull().
        return QIcon();
    }
}
