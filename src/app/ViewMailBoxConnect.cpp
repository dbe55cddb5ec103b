/*
 * Wires the server mailbox window, the main window and the reader together. It fills each side's
 * std::function hooks with lambdas and connects two of the main window's actions. The lambdas
 * capture main, mailbox and reader by reference, so all three must outlive every hook set here.
 * The only object created here is the pop-up notice, which goes back to the caller.
 */
#include "app/ViewMailBoxConnect.h"

#include <QAction>
#include <QTableView>

#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "ui/PopupNotice.h"
#include "ui/WindowPlacement.h"
#include "ui/ShowTextForm.h"
#include "reader/ReadMailForm.h"
#include "mailbox/ViewMailBoxForm.h"

namespace brevilo {

TPopupNotice* ConnectViewMailBox(TMainForm& main, TViewMailBoxForm& mailbox, TReadMailForm& reader) {
  // The notice is parented to the main window, so Qt deletes it with that window; the ShowNotice
  // hook below keeps only this raw pointer.
  auto* notice = new TPopupNotice(&main);
  mailbox.OwnerWindow = &main;
  mailbox.DebugMessage = [&main](const std::string& text) { main.DebugMessage(text); };
  // This reads the action's checked state on every call, so each show of the window uses the
  // current setting.
  mailbox.KeepInFront = [&main] { return main.Acts().Action_BringToFront_ViewMailBoxForm->isChecked(); };
  // The option changed while the window is open: it takes effect at once.
  QObject::connect(main.Acts().Action_BringToFront_ViewMailBoxForm, &QAction::toggled, &mailbox,
                   [&main, &mailbox](bool inFront) {
                     // A hidden window is left alone here; when it is next shown it asks
                     // KeepInFront again.
                     if (mailbox.isVisible()) SetOwnerKeepingPlace(&mailbox, inFront ? &main : nullptr);
                   });
  mailbox.ShowText = [&main](const std::string& caption, const std::string& text) {
    main.TextForm().ShowText(caption, text, false);
  };
  // Only the visible viewport is repainted; no rows are reloaded.
  main.RepaintServerList = [&mailbox] { mailbox.ListView()->viewport()->update(); };
  // The reader is closed first, then placed through the optional PlaceReader hook, then loaded, so
  // each message opens at a fresh position.
  mailbox.ShowMessageBytes = [&main, &reader](const std::string& bytes) {
    reader.close();
    if (main.PlaceReader) main.PlaceReader();
    reader.ShowMessageBytes(bytes);
  };
  mailbox.ShowNotice = [notice](const std::string& text) { notice->ShowNotice(text); };
  // The rows themselves reached the list one by one as they were stored.
  mailbox.StoredMessages = [&main] { main.UpdateListCounts(); };
  main.MayChangeAccount = [&mailbox] { return mailbox.MayChangeAccount(); };
  main.AfterAccountChange = [&mailbox] { mailbox.ClearForNewAccount(); };
  // Passing mailbox as the context object means Qt drops this connection when the mailbox window
  // is destroyed.
  QObject::connect(main.Acts().Action_ViewMailBox, &QAction::triggered, &mailbox, [&mailbox] { mailbox.ShowFromMain(); });
  return notice;
}

}  // namespace brevilo
