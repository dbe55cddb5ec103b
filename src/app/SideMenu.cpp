/*
 * Shows the main menu bar as a tree panel along the window's side. Build turns each top-level menu
 * into a bold heading. AddEntries recurses into submenus and stores each leaf action's pointer in
 * MenuActionRole, skipping the exit action, which Build appends once after a closing separator.
 * ShowMenu rebuilds before showing, so the entries follow the actions' current visibility and
 * enabled state. A click or Return runs an entry through Execute, which hides the panel and
 * triggers the action. Up and Down move only among rows that carry an action, and Escape, Alt+Left
 * or losing focus hide the panel, each hide announced through visibilityChanged.
 */
#include "app/SideMenu.h"
#include "ui/ItemDataRoles.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

namespace brevilo {

namespace {
}

QString StripAccelerator(const QString& shown) {
  static const QRegularExpression accel("\\(&[A-Z]\\)$");
  // For example "Save(&S)\tCtrl+S" keeps only "Save(&S)".
  const QString caption = shown.section('\t', 0, 0);  // without a shortcut shown after a tab
  // "Open(&O)" has 8 characters and becomes "Open"; a caption of 4 characters or fewer, such as
  // "(&F)", is left as is rather than stripped to nothing; only an uppercase letter at the very
  // end matches.
  if (caption.size() > 4) return QString(caption).remove(accel);
  return caption;
}

TSideMenu::TSideMenu(QWidget* parent, QMenuBar* menuBar, QAction* exitAction)
    : QTreeWidget(parent), menuBar_(menuBar), exit_(exitAction) {
  setObjectName("TreeView_SideMenu");
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(14);
  hide();
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* e) { Execute(e); });
}

void TSideMenu::AddEntries(QTreeWidgetItem* parent, const QList<QAction*>& actions) {
  for (QAction* a : actions) {
    // A hidden action is left out together with its whole submenu.
    if (!a->isVisible()) continue;
    if (a == exit_) continue;  // listed once, at the end
    auto* e = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    if (a->isSeparator()) {
      e->setText(0, "----");
      // Without flags a separator row cannot be selected or clicked, and having no action data it
      // is skipped by MoveSelection too.
      e->setFlags(Qt::NoItemFlags);
      continue;
    }
    e->setText(0, StripAccelerator(a->text()));
    // A submenu row gets no action data, so Execute ignores it and it only groups its children.
    if (a->menu()) {
      AddEntries(e, a->menu()->actions());
    } else {
      e->setData(0, MenuActionRole, QVariant::fromValue(static_cast<void*>(a)));
      // A disabled action stays listed, greyed out; Execute refuses to run it.
      if (!a->isEnabled()) e->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    }
  }
}

void TSideMenu::Build() {
  clear();
  for (QAction* top : menuBar_->actions()) {
    // The top-level menu captioned "DEBUG" and top-level actions that have no menu are left out of
    // the panel.
    if (top->text() == "DEBUG" || !top->menu()) continue;
    auto* heading = new QTreeWidgetItem(this, QStringList(StripAccelerator(top->text())));
    QFont f = heading->font(0);
    f.setBold(true);
    heading->setFont(0, f);
    AddEntries(heading, top->menu()->actions());
  }
  auto* sep = new QTreeWidgetItem(this, QStringList("----"));
  sep->setFlags(Qt::NoItemFlags);
  // The exit entry keeps its caption unstripped, accelerator included.
  auto* exit = new QTreeWidgetItem(this, QStringList(exit_->text()));
  exit->setData(0, MenuActionRole, QVariant::fromValue(static_cast<void*>(exit_)));
  // All levels are opened so every nested entry is visible at once.
  expandAll();
}

QStringList TSideMenu::EntryTexts() const {
  QStringList out;
  // The iterator needs a non-const tree; nothing is changed through it.
  for (QTreeWidgetItemIterator it(const_cast<TSideMenu*>(this)); *it; ++it) {
    int depth = 0;
    // Depth counts ancestors: a heading has 0, its entries 1 (two spaces), a submenu's entries 2
    // (four spaces).
    for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
    out << QString(depth * 2, ' ') + (*it)->text(0);
  }
  return out;
}

void TSideMenu::ShowMenu() {
  Build();
  show();
  setFocus();
  QTreeWidgetItemIterator it(this);
  // Skips the first row (the first heading, or the separator when no menu was listed) so the
  // selection starts on the row after it.
  if (*it) ++it;
  if (*it) setCurrentItem(*it);
  emit visibilityChanged(true);
}

void TSideMenu::HideMenu() {
  // This guard keeps visibilityChanged(false) from firing twice, for example on a focus loss after
  // Escape already hid the panel.
  if (!isVisible()) return;
  hide();
  emit visibilityChanged(false);
}

void TSideMenu::Execute(QTreeWidgetItem* entry) {
  if (!entry) return;
  auto* action = static_cast<QAction*>(entry->data(0, MenuActionRole).value<void*>());
  // Headings, separators, submenu rows and disabled actions do nothing, and the panel stays open.
  if (!action || !action->isEnabled()) return;
  HideMenu();
  action->trigger();
}

void TSideMenu::MoveSelection(int step) {
  QList<QTreeWidgetItem*> entries;
  for (QTreeWidgetItemIterator it(this); *it; ++it)
    if ((*it)->data(0, MenuActionRole).value<void*>()) entries << *it;
  if (entries.isEmpty()) return;
  int at = static_cast<int>(entries.indexOf(currentItem()));
  // With 5 action rows and the first current, step -1 gives (0 - 1 + 5) % 5 = 4 and wraps to the
  // last; when the current row carries no action, the first action row is chosen whatever the
  // step.
  at = at < 0 ? 0 : (at + step + static_cast<int>(entries.size())) % static_cast<int>(entries.size());
  setCurrentItem(entries[at]);
}

void TSideMenu::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Execute(currentItem()); return;
    case Qt::Key_Up: MoveSelection(-1); return;
    case Qt::Key_Down: MoveSelection(1); return;
    case Qt::Key_Escape: HideMenu(); return;
    case Qt::Key_Left:
      // A plain Left goes on to the tree's own handling below; only Alt+Left closes the panel.
      if (event->modifiers() & Qt::AltModifier) {
        HideMenu();
        return;
      }
      break;
  }
  QTreeWidget::keyPressEvent(event);
}

void TSideMenu::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  // Leaving the list hides it, unless a popup of our own took the focus.
  if (event->reason() != Qt::PopupFocusReason) HideMenu();
}

}  // namespace brevilo
