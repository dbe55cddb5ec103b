/*
 * Picks a command that opens a file in a text editor. It tries the Exec line of the desktop file
 * that xdg-mime names as the default for text/plain, then $VISUAL or $EDITOR, then the first known
 * editor found on the PATH. OpenMessageInTextEditor gets that command for a stored message, starts
 * it through the caller's start function, and puts the file's times back to the delivery date.
 */
#include "ui/TextEditorFinder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include "mail/FileUtilsTov.h"

namespace brevilo {

namespace {

// Used both for the xdg-mime query and for the wait after killing it.
constexpr int kQueryTimeoutMs = 3000;

// Graphical editors tried when the desktop names none.
const char* const kKnownEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad",
                                     "pluma", "xed", "featherpad", "leafpad", "geany"};

// Returns empty on timeout, on a failed or non-zero exit, or when the answer is not a bare
// ".desktop" file name. locate also gives empty when no applications folder has the file.
QString DefaultDesktopFileForText() {
  QProcess query;
  query.start("xdg-mime", {"query", "default", "text/plain"});
  if (!query.waitForFinished(kQueryTimeoutMs)) {
    query.kill();
    query.waitForFinished(kQueryTimeoutMs);
    return {};
  }
  if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
  const QString name = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
  // A bare file name only: the answer must not lead outside the applications folders.
  if (name.isEmpty() || name.contains('/') || !name.endsWith(".desktop")) return {};
  return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, name);
}

}  // namespace

// Example, with file "/m/a.eml": "gedit %U" gives gedit with ["/m/a.eml"]; "app --file=%f" gives
// ["--file=/m/a.eml"]; "app %i" drops the %i part and appends the file, because none was named.
std::optional<TProgramCommand> CommandFromDesktopExec(const QString& exec, const QString& file) {
  QStringList parts = QProcess::splitCommand(exec);
  TProgramCommand command;
  bool fileGiven = false;
  for (QString part : parts) {
    if (part == "%f" || part == "%F" || part == "%u" || part == "%U") {
      command.Args << file;
      fileGiven = true;
      continue;
    }
    QString out;
    for (qsizetype i = 0; i < part.size(); ++i) {
      // A lone "%" at the end of a part is kept as it stands.
      if (part[i] != '%' || i + 1 >= part.size()) {
        out += part[i];
        continue;
      }
      const QChar code = part[++i];
      if (code == '%') {
        out += '%';
      } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
        out += file;
        fileGiven = true;
      }  // %i %c %k and the deprecated codes stand for nothing here
    }
    // A part made only of dropped field codes adds no argument.
    if (out.isEmpty() && part.startsWith('%')) continue;
    if (command.Program.isEmpty())
      command.Program = out;
    else
      command.Args << out;
  }
  if (command.Program.isEmpty()) return std::nullopt;
  if (!fileGiven) command.Args << file;
  return command;
}

// Only the first "Exec=" line inside the [Desktop Entry] group counts; other groups, such as
// desktop actions, are skipped. A file that cannot be opened gives empty.
QString DesktopFileExec(const QString& desktopFilePath) {
  QFile f(desktopFilePath);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QTextStream in(&f);
  bool inEntry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith('[')) {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (inEntry && line.startsWith("Exec=")) return line.mid(5).trimmed();
  }
  return {};
}

std::optional<TProgramCommand> TextEditorCommand(const QString& file) {
  const QString desktop = DefaultDesktopFileForText();
  if (!desktop.isEmpty())
    if (auto command = CommandFromDesktopExec(DesktopFileExec(desktop), file)) return command;
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty()) continue;
    // The value is split like a command line: "emacs -nw" gives emacs with ["-nw", file].
    QStringList parts = QProcess::splitCommand(value);
    if (parts.isEmpty()) continue;
    TProgramCommand command{parts.takeFirst(), parts};
    command.Args << file;
    return command;
  }
  for (const char* editor : kKnownEditors) {
    const QString path = QStandardPaths::findExecutable(editor);
    if (!path.isEmpty()) return TProgramCommand{path, {file}};
  }
  return std::nullopt;
}

bool OpenMessageInTextEditor(const TViewItem& item, const TStartProgram& start) {
  // An archive member has no file of its own to open.
  if (item.InArchive) return false;
  const std::optional<TProgramCommand> command = TextEditorCommand(QString::fromStdString(item.FileName));
  // An empty start function counts as a failed start. The file times are set only after the
  // program started.
  if (!command || !start || !start(command->Program, command->Args)) return false;
  SetFileTimesLong(item.FileName, item.DeliveredDate);
  return true;
}

}  // namespace brevilo
