#include "app/StartArgument.h"

#include <QFileInfo>
#include <QUrl>

#include "app/MainForm.h"
#include "mail/TextCompare.h"

namespace brevilo {

void OpenStartArgument(TMainForm& main, const QString& argument) {
  QString path = argument;
  if (argument.startsWith("file:", Qt::CaseInsensitive)) path = QUrl(argument).toLocalFile();
  const QFileInfo file(path);
  if (!file.isFile() || file.suffix().compare("eml", Qt::CaseInsensitive) != 0) {
    main.FirstShow(path.toStdString());
    return;
  }
  main.FirstShow(file.absolutePath().toStdString());
  const std::string name = file.fileName().toStdString();
  for (const auto& item : main.Store().AllItems()) {
    if (AsciiEqualsIgnoreCase(TMailStore::NameOf(*item), name)) {
      if (main.OnOpenItem) main.OnOpenItem(item.get());
      return;
    }
  }
}

}  // namespace brevilo
