// Program start: data folder, the windows in their order, the first show.
#include <QApplication>
#include <QCommandLineParser>

#include "accounts/DataFolder.h"
#include "app/FindForm.h"
#include "app/MainForm.h"
#include "app/QtUserDialogs.h"
#include "app/SingleInstance.h"
#include "compose/MailtoUri.h"
#include "compose/SendMailForm.h"
#include "reader/ReadMailForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Brevilo");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption dataDir("data-dir", "Folder for settings, accounts and the address book.", "folder");
  parser.addOption(dataDir);
  parser.addPositionalArgument("folder", "Mail folder or ZIP archive to open, or a mailto: link to write to.");
  parser.process(app);

  brevilo::InitDataFolder(parser.value(dataDir).toStdString());
  QString folder, mailto;
  for (const QString& arg : parser.positionalArguments())
    (brevilo::IsMailtoUri(arg.toStdString()) ? mailto : folder) = arg;
  // A mailto link goes to the program already running on this data folder.
  const QString socketName = brevilo::InstanceSocketName(brevilo::DataFolder());
  if (!mailto.isEmpty() && brevilo::HandToRunningInstance(socketName, mailto)) return 0;
  brevilo::TQtUserDialogs dialogs;
  brevilo::SetDialogs(&dialogs);

  // The windows in their start-up order.
  brevilo::TMainForm mainForm;
  brevilo::TReadMailForm reader;
  brevilo::TFindForm findForm(mainForm.Store());
  dialogs.SetParent(&mainForm);
  brevilo::ConnectReader(mainForm, reader);
  brevilo::ConnectFindForm(mainForm, findForm);
  brevilo::TInstanceServer instance;
  instance.OnMessage = [&mainForm](const QString& text) {
    if (brevilo::TSendMailForm* form = mainForm.OpenMailto(text.toStdString())) form->activateWindow();
  };
  instance.Listen(socketName);
  mainForm.showMaximized();
  mainForm.FirstShow(folder.toStdString());
  if (!mailto.isEmpty()) mainForm.OpenMailto(mailto.toStdString());
  return app.exec();
}
