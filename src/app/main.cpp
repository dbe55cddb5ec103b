// Program start: data folder, the windows in their order, the first show.
#include <QApplication>
#include <QCommandLineParser>

#include "accounts/DataFolder.h"
#include "app/FindForm.h"
#include "app/MainForm.h"
#include "app/QtUserDialogs.h"
#include "app/ViewMailBoxConnect.h"
#include "reader/ReadMailForm.h"
#include "transport/ViewMailBoxForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Brevilo");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption dataDir("data-dir", "Folder for settings, accounts and the address book.", "folder");
  parser.addOption(dataDir);
  parser.addPositionalArgument("folder", "Mail folder or ZIP archive to open.");
  parser.process(app);

  brevilo::InitDataFolder(parser.value(dataDir).toStdString());
  brevilo::TQtUserDialogs dialogs;
  brevilo::SetDialogs(&dialogs);

  // The windows in their start-up order.
  brevilo::TMainForm mainForm;
  brevilo::TReadMailForm reader;
  brevilo::TFindForm findForm(mainForm.Store());
  brevilo::TViewMailBoxForm viewMailBox(mainForm.Account(), mainForm.Store());
  dialogs.SetParent(&mainForm);
  brevilo::ConnectReader(mainForm, reader);
  brevilo::ConnectFindForm(mainForm, findForm);
  brevilo::ConnectViewMailBox(mainForm, viewMailBox, reader);
  const QStringList args = parser.positionalArguments();
  mainForm.showMaximized();
  mainForm.FirstShow(args.isEmpty() ? std::string() : args.front().toStdString());
  return app.exec();
}
