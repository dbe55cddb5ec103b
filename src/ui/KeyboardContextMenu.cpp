#include "ui/KeyboardContextMenu.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace brevilo {

namespace {

// Where a mouse would have opened the menu: on the current row or at the caret.
QPoint MenuPoint(QWidget* target, QWidget*& receiver) {
  receiver = target;
  if (auto* view = qobject_cast<QAbstractItemView*>(target)) {
    receiver = view->viewport();
    const QRect row = view->visualRect(view->currentIndex());
    return row.isValid() ? row.center() : QPoint(4, 4);
  }
  if (auto* text = qobject_cast<QPlainTextEdit*>(target)) {
    receiver = text->viewport();
    return text->cursorRect().center();
  }
  if (auto* text = qobject_cast<QTextEdit*>(target)) {
    receiver = text->viewport();
    return text->cursorRect().center();
  }
  return target->rect().center();
}

}  // namespace

void TKeyboardContextMenu::Install() {
  static TKeyboardContextMenu* filter = nullptr;
  if (filter || !qApp) return;
  filter = new TKeyboardContextMenu(qApp);
  qApp->installEventFilter(filter);
}

bool TKeyboardContextMenu::OpenFor(QWidget* target) {
  if (!target || target->contextMenuPolicy() == Qt::NoContextMenu) return false;
  QWidget* receiver = nullptr;
  const QPoint pos = MenuPoint(target, receiver);
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, pos, receiver->mapToGlobal(pos));
  return QApplication::sendEvent(receiver, &menu);
}

bool TKeyboardContextMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F10 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) return false;
  // The key reaches the focus widget first; its parents see it only when it was not taken.
  QWidget* focus = QApplication::focusWidget();
  if (watched != focus || !focus) return false;
  OpenFor(focus);
  return true;
}

}  // namespace brevilo
