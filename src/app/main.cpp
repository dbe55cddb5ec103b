// Program start: data folder, one program per data folder, the windows in
// their order, the first show.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "accounts/DataFolder.h"
#include "app/DesktopOAuth2.h"
#include "app/FindForm.h"
#include "app/IdleService.h"
#include "ui/KeyboardContextMenu.h"
#include "app/MainForm.h"
#include "ui/QtJapanese.h"
#include "ui/QtUserDialogs.h"
#include "app/SingleInstance.h"
#include "app/StartArgument.h"
#include "app/ViewMailBoxConnect.h"
#include "compose/MailtoUri.h"
#include "compose/SendMailForm.h"
#include "reader/ReadMailForm.h"
#include "mailbox/ViewMailBoxForm.h"

namespace {

// Both the information-only path and the GUI path call this, so --help describes the same options
// in each.
void DescribeCommandLine(QCommandLineParser& parser, const QCommandLineOption& dataDir) {
  parser.setApplicationDescription("Brevilo: a mail client that keeps every message as one .eml file.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(dataDir);
  parser.addPositionalArgument("target",
                               "Mail folder or ZIP archive to open, a message (.eml) to read, or a mailto: link.",
                               "[target...]");
}

// --help and --version answer on the terminal, without a display.
bool AsksForInformationOnly(int argc, char** argv) {
  // Only whole arguments match exactly; a combined form such as "-hv" is not caught here and goes
  // on to the GUI path.
  for (int i = 1; i < argc; ++i)
    for (const char* option : {"-h", "--help", "--help-all", "-v", "--version", "-?"})
      if (std::strcmp(argv[i], option) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const QCommandLineOption dataDir("data-dir", "Folder for settings, accounts and the address book.", "folder");
  if (AsksForInformationOnly(argc, argv)) {
    // A QCoreApplication needs no display, so help and version output works on a plain terminal.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Brevilo");
    QCoreApplication::setApplicationVersion(BREVILO_VERSION);
    QCommandLineParser parser;
    DescribeCommandLine(parser, dataDir);
    parser.process(app);  // prints and exits
    // Reached only if process() did not exit by itself.
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Brevilo");
  QApplication::setApplicationVersion(BREVILO_VERSION);
  QGuiApplication::setDesktopFileName(BREVILO_APP_ID);
  QIcon icon;
  // One PNG per size is added to a single QIcon, so the platform can pick the closest size.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QString(":/icons/%1/brevilo.png").arg(size));
  QApplication::setWindowIcon(icon);
  QCommandLineParser parser;
  DescribeCommandLine(parser, dataDir);
  parser.process(app);
  brevilo::LoadQtJapanese();  // after the command line, so --help stays in one language

  // value() is empty when --data-dir is absent.
  brevilo::InitDataFolder(parser.value(dataDir).toStdString());
  const QStringList arguments = parser.positionalArguments();
  // One program per data folder: a later start hands everything to the running one.
  const QString socketName = brevilo::InstanceSocketName(brevilo::DataFolder());
  brevilo::TDataFolderLock lock;
  std::string lockError;
  // An empty lockError means another program holds the lock. The arguments are then handed to it,
  // and this start ends with status 0 if the hand-over succeeds.
  if (!lock.Acquire(brevilo::DataFolder(), &lockError)) {
    if (lockError.empty() && brevilo::HandToLockHolder(socketName, brevilo::HandOverText(arguments))) return 0;
    std::fprintf(stderr, "brevilo: %s\n",
                 lockError.empty() ? "このデータフォルダでは別の Brevilo が動作中ですが、応答がありません。"
                                   : ("データフォルダをロックできません: " + lockError).c_str());
    return 1;
  }
  // Declared before the windows, so, as locals are destroyed in reverse order, the dialogs and
  // services outlive every window that uses them.
  brevilo::TQtUserDialogs dialogs;
  brevilo::TWindowServices services(dialogs);
  brevilo::InstallDesktopOAuth2();
  brevilo::TKeyboardContextMenu::Install();

  // The windows in their start-up order.
  brevilo::TMainForm mainForm(services);
  brevilo::TReadMailForm reader(services);
  // These two take the main window's store and account, so mainForm must be constructed first.
  brevilo::TFindForm findForm(services, mainForm.Store());
  brevilo::TViewMailBoxForm viewMailBox(services, mainForm.Account(), mainForm.Store());
  dialogs.SetParent(&mainForm);
  mainForm.OnExit = [] { QCoreApplication::quit(); };
  brevilo::ConnectReader(mainForm, reader);
  brevilo::ConnectFindForm(mainForm, findForm);
  // The returned notice is not kept here; the main window owns it as its child.
  brevilo::ConnectViewMailBox(mainForm, viewMailBox, reader);
  brevilo::ConnectIdleService(mainForm, viewMailBox);
  brevilo::TInstanceServer instance;
  instance.OnMessage = [&mainForm](const QString& text) {
    const QStringList handed = brevilo::HandedArguments(text);
    // A later start with no targets still sends one empty argument, so the running program reacts
    // to every start.
    if (handed.isEmpty()) brevilo::OpenHandedArgument(mainForm, QString());
    for (const QString& argument : handed) brevilo::OpenHandedArgument(mainForm, argument);
  };
  // Listening starts before the first show, so a start that comes soon after can already hand
  // over.
  instance.Listen(socketName);
  mainForm.showMaximized();
  // value(0) gives an empty QString when no target was given; only the first target goes through
  // the start path, the rest are opened like handed ones.
  brevilo::OpenStartArgument(mainForm, arguments.value(0));
  for (qsizetype i = 1; i < arguments.size(); ++i) brevilo::OpenHandedArgument(mainForm, arguments[i]);
  // A zero-delay timer runs once the event loop has started, after the first show.
  QTimer::singleShot(0, &mainForm, [&mainForm] { mainForm.OfferLeftoverDrafts(); });
  return app.exec();
}
