// Joins the search window to the main window through the main window's public
// interface: its "検索" command, its list commands and the reader it opens.
#include <QAction>
#include <QMenu>

#include "app/FindForm.h"
#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "ui/WindowPlacement.h"

namespace brevilo {

void ConnectFindForm(TMainForm& main, TFindForm& find) {
  find.OnOpenItem = [&main](TViewItem* item) {
    if (main.OnOpenItem) main.OnOpenItem(item);
  };
  find.SenderList = [&main] { return main.Account().SMTPFrom; };
  find.DeliveryTimeCheck = [&main] {
    return main.Acts().Action_DeliveryTimeCheck->isChecked();
  };
  find.DebugMessage = [&main](const std::string& text) { main.DebugMessage(text); };
  find.ShowListPopup = [&main](const TMailListHook& list, const QPoint& pos) { main.ShowListPopup(list, pos); };
  find.RepaintMainList = [&main] { main.ListModel()->RefreshRows(); };
  main.SetSearchList(&find.ListHook());
  QObject::connect(&find, &QObject::destroyed, &main, [&main] { main.SetSearchList(nullptr); });

  QObject::connect(main.Acts().Action_Find, &QAction::triggered, &find, [&main, &find] {
    find.ShowWindow(&main, main.Acts().Action_BringToFront_FindForm->isChecked());
  });
  // The option changed while the window is open: it takes effect at once.
  QObject::connect(main.Acts().Action_BringToFront_FindForm, &QAction::toggled, &find, [&main, &find](bool inFront) {
    if (find.isVisible()) SetOwnerKeepingPlace(&find, inFront ? &main : nullptr);
  });
}

}  // namespace brevilo
