// Finding the program that edits text files, the way the Linux desktop
// does: the default application for text/plain, else $VISUAL / $EDITOR,
// else a known editor on the PATH. Programs are started without a shell.
#pragma once
#include <QString>
#include <QStringList>
#include <optional>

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

}  // namespace brevilo
