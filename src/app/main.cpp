// Program start: data folder, the windows in their order, the first show.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include "accounts/DataFolder.h"
#include "app/DesktopOAuth2.h"
#include "app/FindForm.h"
#include "app/MainForm.h"
#include "app/QtJapanese.h"
#include "app/QtUserDialogs.h"
#include "app/StartArgument.h"
#include "app/SingleInstance.h"
#include "app/ViewMailBoxConnect.h"
#include "compose/MailtoUri.h"
#include "compose/SendMailForm.h"
#include "reader/ReadMailForm.h"
#include "mailbox/ViewMailBoxForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Brevilo");
  QApplication::setApplicationVersion(BREVILO_VERSION);
  QGuiApplication::setDesktopFileName(BREVILO_APP_ID);
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QString(":/icons/%1/brevilo.png").arg(size));
  QApplication::setWindowIcon(icon);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption dataDir("data-dir", "Folder for settings, accounts and the address book.", "folder");
  parser.addOption(dataDir);
  parser.addPositionalArgument("folder", "Mail folder or ZIP archive to open, or a message (.eml) to read.");
  parser.process(app);
  brevilo::LoadQtJapanese();  // after the command line, so --help stays in one language

  brevilo::InitDataFolder(parser.value(dataDir).toStdString());
  QString folder, mailto;
  for (const QString& arg : parser.positionalArguments())
    (brevilo::IsMailtoUri(arg.toStdString()) ? mailto : folder) = arg;
  // A mailto link goes to the program already running on this data folder.
  const QString socketName = brevilo::InstanceSocketName(brevilo::DataFolder());
  if (!mailto.isEmpty() && brevilo::HandToRunningInstance(socketName, mailto)) return 0;
  brevilo::TQtUserDialogs dialogs;
  brevilo::SetDialogs(&dialogs);
  brevilo::InstallDesktopOAuth2();

  // The windows in their start-up order.
  brevilo::TMainForm mainForm;
  brevilo::TReadMailForm reader;
  brevilo::TFindForm findForm(mainForm.Store());
  brevilo::TViewMailBoxForm viewMailBox(mainForm.Account(), mainForm.Store());
  dialogs.SetParent(&mainForm);
  mainForm.OnExit = [] { QCoreApplication::quit(); };
  brevilo::ConnectReader(mainForm, reader);
  brevilo::ConnectFindForm(mainForm, findForm);
  brevilo::ConnectViewMailBox(mainForm, viewMailBox, reader);
  brevilo::TInstanceServer instance;
  instance.OnMessage = [&mainForm](const QString& text) {
    if (brevilo::TSendMailForm* form = mainForm.OpenMailto(text.toStdString())) form->activateWindow();
  };
  instance.Listen(socketName);
  mainForm.showMaximized();
  brevilo::OpenStartArgument(mainForm, folder);
  if (!mailto.isEmpty()) mainForm.OpenMailto(mailto.toStdString());
  return app.exec();
}
