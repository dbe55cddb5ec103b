// The side menu: the main menu's entries as a list down the window's side,
// for keyboard and touch use.
#pragma once
#include <QTreeWidget>

class QMenuBar;
class QAction;

namespace brevilo {

class TSideMenu : public QTreeWidget {
  Q_OBJECT
 public:
  TSideMenu(QWidget* parent, QMenuBar* menuBar, QAction* exitAction);
  // Rebuilds the entries from the main menu and shows the panel with entry 1 selected.
  void ShowMenu();
  void HideMenu();
  // Entries as "caption" lines, nested entries indented by two spaces (for tests).
  QStringList EntryTexts() const;

 signals:
  void visibilityChanged(bool shown);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Build();
  void AddEntries(QTreeWidgetItem* parent, const QList<QAction*>& actions);
  void Execute(QTreeWidgetItem* entry);
  void MoveSelection(int step);

  QMenuBar* menuBar_;
  QAction* exit_;
};

// A caption without its trailing accelerator "(&X)" (captions longer than 4 characters).
QString StripAccelerator(const QString& caption);

}  // namespace brevilo
