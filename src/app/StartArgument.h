// What the program is started on: a mail folder or archive, or one message
// file (a path or a file: URL, as a file manager passes it) shown in the reader.
#pragma once
#include <QString>

namespace brevilo {

class TMainForm;

// First show of the main window for the command-line argument (empty: the saved folder).
// A message file opens its folder and then the message itself through main.OnOpenItem.
void OpenStartArgument(TMainForm& main, const QString& argument);

}  // namespace brevilo
