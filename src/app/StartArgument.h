// What the program is started on: a mail folder or archive, one message file
// (a path or a file: URL, as a file manager passes it) shown in the reader, or
// a mailto: link. A later start on the same data folder hands its arguments
// to the running program, which opens them in its windows.
#pragma once
#include <QString>
#include <QStringList>
#include <string>

namespace brevilo {

class TMainForm;

enum class TStartKind { Saved, Mailto, Folder, MessageFile };
struct TStartTarget {
  TStartKind kind = TStartKind::Saved;
  std::string text;  // the mailto link, the folder or archive, or the message file's folder
  std::string name;  // MessageFile: the file's name in that folder
};
// Reads one argument; relative paths are resolved against the current folder.
// Empty: the saved folder.
TStartTarget ClassifyStartArgument(const QString& argument);

// The arguments as a running program receives them (paths made absolute here,
// where they were given) and back.
QString HandOverText(const QStringList& arguments);
QStringList HandedArguments(const QString& text);

// First show of the main window for the command-line argument (empty: the saved folder).
// A message file opens its folder and then the message itself through main.OnOpenItem.
void OpenStartArgument(TMainForm& main, const QString& argument);
// The running program opens an argument a later start handed over.
void OpenHandedArgument(TMainForm& main, const QString& argument);

}  // namespace brevilo
