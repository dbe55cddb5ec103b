#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace brevilo {

QRect FitInside(const QRect& frame, const QRect& area) {
  QRect r(frame.topLeft(), QSize(std::min(frame.width(), area.width()), std::min(frame.height(), area.height())));
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

void PlaceOnScreen(QWidget* window) {
  // The screen the window is mostly on, else the primary one.
  QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
  if (!screen) screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect frame = window->frameGeometry();
  const QRect fitted = FitInside(frame, screen->availableGeometry());
  if (fitted == frame) return;
  if (fitted.size() != frame.size()) window->resize(window->size() - (frame.size() - fitted.size()));
  window->move(fitted.topLeft());  // a window's position is that of its frame
}

void SetOwnerKeepingPlace(QWidget* window, QWidget* owner) {
  if (window->parentWidget() == owner) return;
  // A window never shown has no position of its own yet: the window manager places it.
  const bool shownBefore = window->windowHandle() != nullptr;
  const bool visible = window->isVisible();
  const QRect geometry = window->geometry();
  // Owned, the window is transient for its owner: window managers keep it
  // above the owner only, not above the other programs. On X11 Qt marks only
  // dialog-type windows as transient, so an owned window is one, with the
  // buttons of an ordinary window.
  const Qt::WindowFlags owned = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
  window->setParent(owner, owner ? owned : Qt::WindowFlags(Qt::Window));
  if (shownBefore)
    window->setGeometry(geometry);
  else
    window->resize(geometry.size());
  if (visible) window->show();  // a new parent hides the window
}

}  // namespace brevilo
