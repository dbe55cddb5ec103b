// Server mailbox window against a private Dovecot on loopback: how long the
// UI thread's event loop stalls at worst (a 1 ms probe timer) while 1,000
// headers are listed and while 1,000 messages of about 10 KB are downloaded
// into a folder, and the download time beside mpop delivering the same
// messages into a maildir (when mpop is installed).
// Usage (as root, offscreen): QT_QPA_PLATFORM=offscreen gui_mailbox_bench [COUNT] [pop3|pop3s|imaps]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <filesystem>

#include "../tests/support/ScriptedDialogs.h"
#include "StallProbe.h"
#include "transport/TestServers.h"
#include "accounts/DataFolder.h"
#include "ui/QtUserDialogs.h"
#include "store/MailStore.h"
#include "mailbox/ViewMailBoxForm.h"
#include "mailbox/ViewMailBoxFormModel.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

std::string Message(int n) {
  std::string text = "From: Sender <s" + std::to_string(n) + "@bench.local>\r\nTo: me@bench.local\r\n" +
                     "Subject: =?UTF-8?B?5pel5pys6Kqe?= " + std::to_string(n) +
                     "\r\nDate: Tue, 1 Dec 2026 10:00:00 +0900\r\nMessage-Id: <" + std::to_string(n) +
                     "@bench.local>\r\n\r\n";
  while (text.size() < 10 * 1024) text += "0123456789 line of the body of message " + std::to_string(n) + " ........\r\n";
  return text;
}

double Seconds(const std::function<void()>& work) {
  QElapsedTimer t;
  t.start();
  work();
  return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string family = argc > 2 ? argv[2] : "pop3";

  TTempDir dir;
  InitDataFolder(dir / "data");
  TScriptedDialogs dialogs;  // every confirmation takes its default (OK)
  TWindowServices services(dialogs);
  TTestPki pki(dir / "pki");
  TDovecot dovecot(pki, dir / "dovecot", "user", "bench-pw");
  for (int n = 1; n <= count; ++n) dovecot.AddMessage("", Message(n));

  const std::string folder = dir / "mail";
  std::filesystem::create_directories(folder);
  TMailStore store;
  store.LoadFolder(folder);
  TEMailAccount account;
  account.FileName = dir / "account.txt";
  account.POP3User = "user";
  account.SetPassword("bench-pw");
  account.Imap4 = family == "imaps";
  account.PopOverSsl = family != "pop3";
  account.POP3Apop = family == "pop3";
  account.POP3Host = family == "pop3" ? "127.0.0.1" : "localhost";
  account.POP3Port = family == "pop3" ? dovecot.Pop3Port() : family == "pop3s" ? dovecot.Pop3sPort() : dovecot.ImapsPort();

  TViewMailBoxForm form(services, account, store);
  form.show();
  TStallProbe probe;

  // The machine's own noise: the same probe over an idle event loop.
  probe.Start();
  {
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();
  }
  std::printf("idle event loop, 3 s: longest stall %.1f ms\n", probe.StopMs());

  probe.Start();
  const double listSec = Seconds([&] { form.ActionUpdateListExecute(); });
  const double listStall = probe.StopMs();
  std::printf("%s listing of %d headers: %.2f s, rows %d, result %s, longest event-loop stall %.1f ms\n",
              family.c_str(), count, listSec, form.Model()->rowCount(), form.LastOutcome().Ok() ? "ok" : form.LastOutcome().text.c_str(), listStall);

  form.ListView()->selectAll();
  probe.Start();
  const double getSec = Seconds([&] { form.ActionRetreExecute(); });
  const double getStall = probe.StopMs();
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file();
  std::printf("%s download of %d messages (~10 KB): %.2f s (%.0f msg/s), files %zu, result %s, longest stall %.1f ms\n",
              family.c_str(), count, getSec, count / getSec, files, form.LastOutcome().Ok() ? "ok" : form.LastOutcome().text.c_str(), getStall);

  // The same messages by mpop into a maildir (plain POP3, messages kept on the server).
  if (std::filesystem::exists("/usr/bin/mpop")) {
    const std::string maildir = dir / "mpop-maildir";
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir + "/" + sub);
    const std::string rc = dir / "mpoprc";
    WriteFileText(rc, "account bench\nhost 127.0.0.1\nport " + std::to_string(dovecot.Pop3Port()) +
                          "\nuser user\npassword bench-pw\nauth user\ntls off\nkeep on\nonly_new off\n"
                          "delivery maildir " + maildir + "\nuidls_file " + std::string(dir / "mpop-uidls") + "\n");
    chmod(rc.c_str(), 0600);
    const double mpopSec = Seconds([&] { RunShell("/usr/bin/mpop -q -C " + rc + " bench"); });
    size_t got = 0;
    for (const auto& e : std::filesystem::directory_iterator(maildir + "/new")) got += e.is_regular_file();
    std::printf("mpop (plain POP3 -> maildir) of %d messages: %.2f s (%.0f msg/s), files %zu; ratio brevilo/mpop %.2f\n",
                count, mpopSec, count / mpopSec, got, getSec / mpopSec);
  }
  return 0;
}
