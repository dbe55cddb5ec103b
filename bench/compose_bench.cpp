// Assembling an outgoing message with a 20 MB attachment, and assembling plus
// sending it to a local SMTP receiver (tests/transport/smtp_test_server.py,
// started here) through the SMTP worker with CRAM-MD5.
//   build-x/bench/compose_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "compose/MessageBuilder.h"
#include "compose/SendMail.h"

namespace {

using namespace brevilo;
namespace fs = std::filesystem;

constexpr size_t kSize = 20 * 1024 * 1024;

TComposeData BigMail() {
  TComposeData d;
  d.From = "Me <me@example.com>";
  d.ToList = {"You <you@example.com>"};
  d.Subject = "20 MB の添付";
  d.Body = {"本文です。", ".", "end"};
  TAttachFile f;
  f.FileName = "大きなファイル.bin";
  f.Data.resize(kSize);
  for (size_t i = 0; i < f.Data.size(); ++i) f.Data[i] = static_cast<char>((i * 2654435761u) >> 13);
  d.Attachments.push_back(std::move(f));
  return d;
}

void BM_BuildMessageLines20MB(benchmark::State& state) {
  TComposeData d = BigMail();
  for (auto _ : state) {
    std::vector<std::string> lines;
    BuildMessageLines(d, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_BuildMessageLines20MB)->Unit(benchmark::kMillisecond);

class TSink {
 public:
  TSink() {
    dir_ = fs::temp_directory_path() / ("brevilo-sink-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "out");
    std::string script = (fs::path(__FILE__).parent_path().parent_path() / "tests/transport/smtp_test_server.py").string();
    std::string portFile = (dir_ / "port").string(), out = (dir_ / "out").string();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", script.c_str(), "--port-file", portFile.c_str(), "--out", out.c_str(),
            "--mechs", "CRAM-MD5,PLAIN,LOGIN", "--require-auth", "--user", "user", "--password", "bench-pw",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(portFile) >> port_;
  }
  ~TSink() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fs::remove_all(dir_);
  }
  int Port() const { return port_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

void BM_AssembleAndSend20MB(benchmark::State& state) {
  TSink sink;
  TComposeData d = BigMail();
  d.Account.SMTPHost = "localhost";
  d.Account.SMTPPort = sink.Port();
  d.Account.POP3User = "user";
  d.Account.SetPassword("bench-pw");
  for (auto _ : state) {
    class TSilent : public IUserDialogs {
     public:
      TDialogResult MessageBox(const TMessageBoxRequest& r) override { return r.defaultButton; }
      bool InputText(const std::string&, const std::string&, std::string&) override { return false; }
      int ChooseFromList(const std::string&, const std::vector<std::string>&, int) override { return -1; }
      std::vector<std::string> OpenFiles(const TFileDialogRequest&, bool) override { return {}; }
      std::string SaveFile(const TFileDialogRequest&) override { return ""; }
      std::string ChooseFolder(const TFileDialogRequest&) override { return ""; }
      bool InputPassword(const std::string&, const std::string&, std::string&) override { return false; }
    } dialogs;
    TSendOutcome outcome = SendComposed(d, dialogs, false);
    if (!outcome.sent) state.SkipWithError(("send failed: " + outcome.errorLog).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_AssembleAndSend20MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
