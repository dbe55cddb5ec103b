// Joins the server mailbox window to the main window: its view-mailbox
// command, the store and account it works on, the reader that shows a message
// without storing it, and the pop-up notice of new mail.
#pragma once

namespace brevilo {

class TMainForm;
class TReadMailForm;
class TViewMailBoxForm;
class TPopupNotice;

// Creates the notice as a child of the main window and returns it.
TPopupNotice* ConnectViewMailBox(TMainForm& main, TViewMailBoxForm& mailbox, TReadMailForm& reader);

}  // namespace brevilo
