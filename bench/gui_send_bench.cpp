// Sending a mail with a 20 MB attachment from the compose window to a local
// SMTP receiver (tests/transport/smtp_test_server.py, started here), measured
// as a user feels it: the longest stall of the event loop (a 1 ms timer probe)
// from the click on "送信" until the window is told the result, and the whole
// time. For comparison it also times the message assembly alone, which is the
// stall a send would cause if the lines were built on the UI thread.
//   gui_send_bench [MB]       (default 20; QT_QPA_PLATFORM=offscreen or under Xvfb)
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "accounts/DataFolder.h"
#include "ui/QtUserDialogs.h"
#include "compose/MessageBuilder.h"
#include "compose/SendMailForm.h"
#include "transport/TestServers.h"

namespace {

namespace fs = std::filesystem;
using namespace brevilo;

// Answers every question with its default, except that the window stays open after sending.
class TBenchDialogs : public IUserDialogs {
 public:
  TDialogResult MessageBox(const TMessageBoxRequest& r) override {
    if (r.title == "送信しました") return TDialogResult::No;
    if (r.title != "DEBUG") std::fprintf(stderr, "message: %s\n", r.text.c_str());
    return r.defaultButton;
  }
  bool InputText(const std::string&, const std::string&, std::string&) override { return false; }
  int ChooseFromList(const std::string&, const std::vector<std::string>&, int) override { return -1; }
  std::vector<std::string> OpenFiles(const TFileDialogRequest&, bool) override { return {}; }
  std::string SaveFile(const TFileDialogRequest&) override { return ""; }
  std::string ChooseFolder(const TFileDialogRequest&) override { return ""; }
  bool InputPassword(const std::string&, const std::string&, std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 20;
  const fs::path dir = fs::temp_directory_path() / ("brevilo-send-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  InitDataFolder((dir / "data").string());
  TBenchDialogs dialogs;
  TWindowServices services(dialogs);
  TSendMailHost host;
  brevilo::testing::TSmtpTestServer sink((dir / "sink").string(), brevilo::testing::AuthOnlyOptions("user", "bench-pw"));

  {
    std::ofstream out(dir / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (long m = 0; m < megabytes; ++m) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(((m << 20) + i) * 2654435761u >> 13);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  TEMailAccount account;
  account.SMTPHost = "localhost";
  account.SMTPPort = sink.Port();
  account.POP3User = "user";
  account.SMTPFrom = "\"Me <me@example.com>\"";
  account.SetPassword("bench-pw");
  QPointer<TSendMailForm> form = new TSendMailForm(services, host, account);
  form->Data().ToList = {"You <you@example.com>"};
  form->Data().Subject = "大きな添付";
  form->Data().Body = {"本文です。"};
  form->LoadFields();
  form->AddFileList({(dir / "big.bin").string()});
  form->resize(760, 640);
  form->show();
  QApplication::processEvents();

  // The assembly alone on this thread: the stall a send would cost without the worker doing it.
  QElapsedTimer clock;
  clock.start();
  {
    TComposeData copy = form->Data();
    std::vector<std::string> lines;
    BuildMessageLines(copy, lines);
  }
  const double assemblyMs = clock.nsecsElapsed() / 1e6;

  qint64 last = 0, worst = 0, ticks = 0;
  bool sent = false;
  QTimer probe;
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
    ++ticks;
  });
  QTimer::singleShot(0, [&] {
    clock.restart();
    last = 0;
    probe.start();
    sent = form->SendClick(false);
    // The gap up to the return is a stall too.
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    probe.stop();
    app.quit();
  });
  app.exec();
  const double totalMs = clock.nsecsElapsed() / 1e6;

  std::printf("attachment            %ld MB\n", megabytes);
  std::printf("sent                  %s\n", sent ? "yes" : "NO");
  std::printf("send, click to result %.0f ms\n", totalMs);
  std::printf("longest loop stall    %.1f ms (%lld probe ticks)\n", worst / 1e6, static_cast<long long>(ticks));
  std::printf("assembly alone        %.0f ms (stall if built on the UI thread)\n", assemblyMs);
  delete form;
  fs::remove_all(dir);
  return sent ? 0 : 1;
}
