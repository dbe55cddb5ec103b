// Joins the search window to the main window through the main window's public
// interface: its "検索" command, its list commands and the reader it opens.
#include <QAction>
#include <QMenu>

#include "app/FindForm.h"
#include "app/MailListModel.h"
#include "app/MainForm.h"

namespace brevilo {

void ConnectFindForm(TMainForm& main, TFindForm& find) {
  find.OnOpenItem = [&main](TViewItem* item) {
    if (main.OnOpenItem) main.OnOpenItem(item);
  };
  find.SenderList = [&main] { return main.Account().SMTPFrom; };
  find.DeliveryTimeCheck = [&main] {
    QAction* a = main.Action("Action_DeliveryTimeCheck");
    return a && a->isChecked();
  };
  find.DebugMessage = [&main](const std::string& text) { main.DebugMessage(text); };
  find.ShowListPopup = [&main](const TMailListHook& list, const QPoint& pos) { main.ShowListPopup(list, pos); };
  find.RepaintMainList = [&main] { main.ListModel()->RefreshRows(); };
  main.SetSearchList(&find.ListHook());
  QObject::connect(&find, &QObject::destroyed, &main, [&main] { main.SetSearchList(nullptr); });

  QAction* action = main.Action("Action_Find");
  if (!action) action = main.findChild<QAction*>("Action_Find");
  if (!action) {
    action = new QAction("検索", &main);
    action->setObjectName("Action_Find");
    action->setProperty("category", "Tool");
    action->setShortcut(QKeySequence("Ctrl+F"));
    main.addAction(action);
    if (auto* tool = main.findChild<QMenu*>("Menu_Tool")) tool->addAction(action);
  }
  QObject::connect(action, &QAction::triggered, &find, [&main, &find] {
    QAction* front = main.Action("Action_BringToFront_FindForm");
    find.ShowWindow(&main, front && front->isChecked());
  });
}

}  // namespace brevilo
