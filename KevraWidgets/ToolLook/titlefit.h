#pragma once

class QString;
class QWidget;

// Window titles of the administration tools show whole in the title bar a
// window manager draws. It elides a title wider than the window less its
// buttons ("Проверка учетной… администратора"), and Qt cannot see that
// bar (offscreen there is none at all), so a window is made at least as wide
// as its title needs: the text in a title-bar font plus a fixed reserve for
// the frame's icon and buttons.
namespace TitleFit {

// Room for the window icon and the minimise, maximise and close buttons of
// the common window managers, with their spacing.
constexpr int kFrameReserve = 128;

// The width a window needs to show `title` whole in its title bar.
int neededWidth(const QString& title);

// Windows and dialogs that have a title bar; not popups, tooltips or
// frameless windows.
bool hasTitleBar(const QWidget* widget);

// Makes a window with a title bar at least neededWidth() of its title wide,
// but no wider than the free area of its screen; its minimum width becomes
// that, so it cannot be narrowed below it either. Nothing for other widgets.
void keepTitleWhole(QWidget* window);

} // namespace TitleFit
