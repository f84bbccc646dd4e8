#pragma once
#include <QSize>

class QScrollArea;
class QWidget;

namespace quorvex {

// The windows open on the hospital's desktops, many of them 1366x768 with a taskbar: a window opens at
// its designed size or smaller, and below the size its content needs it scrolls instead of cutting
// controls off. Sizes are logical pixels, so a screen scaled 2x (QT_SCALE_FACTOR) counts half.

// The room a window has on its screen: the screen's available area (the taskbar left out) less the
// window's frame and title bar.
QSize roomOnScreen(const QWidget *window);

// Resizes the window to its designed size, or to what its content asks for at the current font when
// that is more, within the room on its screen.
void resizeToScreen(QWidget *window, QSize designed);

// Moves the window's layout and the controls in it onto a page that scrolls when the window is
// smaller than what they need: the arrangement stays, every control keeps its size and caption.
QScrollArea *scrollWhenSmall(QWidget *window);

// The same for a page made apart from its window (a main window's central widget).
QScrollArea *scrollingPage(QWidget *content);

} // namespace quorvex
