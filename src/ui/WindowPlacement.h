// Keeps top-level windows where the user can reach them: a remembered or
// forced position never leaves the frame (title bar included) off screen.
#pragma once
#include <QRect>

class QWidget;

namespace brevilo {

// frame moved (and shrunk if it is larger) so that it lies inside area.
QRect FitInside(const QRect& frame, const QRect& area);

// Makes window an owned top-level window of owner (nullptr: of nobody), so an
// owned window stays in front of its owner; its place on screen is kept, and
// a shown window stays shown.
void SetOwnerKeepingPlace(QWidget* window, QWidget* owner);

// Moves a shown window so that its frame lies inside the available area of its screen.
void PlaceOnScreen(QWidget* window);

}  // namespace brevilo
