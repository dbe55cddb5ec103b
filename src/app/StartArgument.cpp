/*
 * Turns command-line arguments into TStartTarget values and acts on them, both at first start and
 * when a later start hands its arguments over. ClassifyStartArgument checks in order for an empty
 * argument, then a mailto link, then an existing .eml file (a file: URL is first turned into a
 * local path). Anything else is taken as a folder path and made absolute. HandOverText writes a
 * header line and one absolute line per argument; HandedArguments reads them back.
 * OpenHandedArgument classifies each line again and reloads a folder for a message only when it
 * differs from the one loaded.
 */
#include "app/StartArgument.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/MainForm.h"
#include "compose/MailtoUri.h"
#include "compose/SendMailForm.h"
#include "mail/TextCompare.h"

namespace brevilo {

namespace {

// The first line that marks text as a hand-over; HandedArguments returns nothing for text that
// lacks it.
constexpr const char* kHandOverHeader = "brevilo-arguments";

// The stored message of the open folder with that name, shown in the reader.
void OpenMessageNamed(TMainForm& main, const std::string& name) {
  for (const auto& item : main.Store().AllItems()) {
    // The first case-insensitive name match wins; with no match the reader is not opened and no
    // message is shown.
    if (AsciiEqualsIgnoreCase(TMailStore::NameOf(*item), name)) {
      if (main.OnOpenItem) main.OnOpenItem(item.get());
      return;
    }
  }
}

bool SameFolder(const std::string& a, const std::string& b) {
  // cleanPath makes "/a/b/" and "/a/./b" equal to "/a/b"; symbolic links are not resolved.
  return QDir::cleanPath(QString::fromStdString(a)) == QDir::cleanPath(QString::fromStdString(b));
}

}  // namespace

TStartTarget ClassifyStartArgument(const QString& argument) {
  TStartTarget target;
  // An empty argument stays Saved, with empty text.
  if (argument.isEmpty()) return target;
  if (IsMailtoUri(argument.toStdString())) {
    target.kind = TStartKind::Mailto;
    target.text = argument.toStdString();
    return target;
  }
  QString path = argument;
  if (argument.startsWith("file:", Qt::CaseInsensitive)) path = QUrl(argument).toLocalFile();
  const QFileInfo file(path);
  // A missing .eml path, or a directory whose name ends in .eml, falls through to Folder.
  if (file.isFile() && file.suffix().compare("eml", Qt::CaseInsensitive) == 0) {
    target.kind = TStartKind::MessageFile;
    target.text = file.absolutePath().toStdString();
    target.name = file.fileName().toStdString();
    return target;
  }
  target.kind = TStartKind::Folder;
  // "mail/../box" started from /home/u becomes /home/u/mail/../box and is cleaned to /home/u/box.
  target.text = QDir::cleanPath(file.absoluteFilePath()).toStdString();
  return target;
}

QString HandOverText(const QStringList& arguments) {
  QStringList lines = {kHandOverHeader};
  for (const QString& argument : arguments) {
    // A Saved target (an empty argument) writes no line.
    const TStartTarget t = ClassifyStartArgument(argument);
    if (t.kind == TStartKind::Mailto)
      lines << argument;
    else if (t.kind == TStartKind::MessageFile)
      lines << QDir(QString::fromStdString(t.text)).filePath(QString::fromStdString(t.name));
    else if (t.kind == TStartKind::Folder)
      lines << QString::fromStdString(t.text);
  }
  return lines.join('\n');
}

QStringList HandedArguments(const QString& text) {
  QStringList lines = text.split('\n');
  if (lines.isEmpty() || lines.front() != kHandOverHeader) return {};
  lines.removeFirst();
  // Empty lines are dropped, so a hand-over of no arguments yields an empty list.
  lines.removeAll(QString());
  return lines;
}

void OpenStartArgument(TMainForm& main, const QString& argument) {
  const TStartTarget t = ClassifyStartArgument(argument);
  switch (t.kind) {
    case TStartKind::Saved:
    case TStartKind::Mailto:
      // Saved and Mailto both open the saved folder; a mailto link then opens its compose window.
      main.FirstShow("");
      if (t.kind == TStartKind::Mailto) main.OpenMailto(t.text);
      return;
    case TStartKind::Folder: main.FirstShow(t.text); return;
    case TStartKind::MessageFile:
      // The folder is loaded first so the store holds the message that OpenMessageNamed searches
      // for.
      main.FirstShow(t.text);
      OpenMessageNamed(main, t.name);
      return;
  }
}

void OpenHandedArgument(TMainForm& main, const QString& argument) {
  const TStartTarget t = ClassifyStartArgument(argument);
  switch (t.kind) {
    case TStartKind::Saved:
      // A Saved target only brings the main window to the front.
      main.raise();
      main.activateWindow();
      return;
    case TStartKind::Mailto:
      if (TSendMailForm* form = main.OpenMailto(t.text)) form->activateWindow();
      return;
    case TStartKind::Folder:
      main.LoadFolder(t.text);
      main.raise();
      main.activateWindow();
      return;
    case TStartKind::MessageFile:
      // The folder is reloaded only when it differs from the one the store has open.
      if (!SameFolder(main.Store().CurrentFolder, t.text)) main.LoadFolder(t.text);
      OpenMessageNamed(main, t.name);
      return;
  }
}

}  // namespace brevilo
