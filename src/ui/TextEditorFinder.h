// Finding the program that edits text files, the way the Linux desktop
// does: the default application for text/plain, else $VISUAL / $EDITOR,
// else a known editor on the PATH. Programs are started without a shell.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "mail/ViewItem.h"

namespace brevilo {

struct TProgramCommand {
  QString Program;
  QStringList Args;
};

// A .desktop entry's Exec line as program and arguments for one file: %f %F
// %u %U become the file, "%%" a percent sign, other field codes are dropped;
// the file is appended when the line names none. nullopt for an empty line.
std::optional<TProgramCommand> CommandFromDesktopExec(const QString& exec, const QString& file);

// The Exec line of the [Desktop Entry] group of a .desktop file ("" when none).
QString DesktopFileExec(const QString& desktopFilePath);

// The command that opens file in a text editor; nullopt when none was found.
std::optional<TProgramCommand> TextEditorCommand(const QString& file);

// Starts a program without a shell; true when it started.
using TStartProgram = std::function<bool(const QString& program, const QStringList& args)>;

// "Open in a text editor" of the main window and the reader: starts the
// editor on a stored message file, then puts the file's times back to the
// delivery date (the editor must not make the message look newly changed).
// False, touching nothing, for an archive member or when no editor started.
bool OpenMessageInTextEditor(const TViewItem& item, const TStartProgram& start);

}  // namespace brevilo
