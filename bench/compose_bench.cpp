// Assembling an outgoing message with a 20 MB attachment, and assembling plus
// sending it to a local SMTP receiver (tests/transport/smtp_test_server.py,
// started here) through the SMTP worker with CRAM-MD5.
//   build-x/bench/compose_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "compose/MessageBuilder.h"
#include "compose/SendMail.h"
#include "transport/TestServers.h"

namespace {

using namespace brevilo;
namespace fs = std::filesystem;

// The same size sets the attachment and the bytes reported, so throughput counts attachment bytes
// only, not headers or encoding overhead.
constexpr size_t kSize = 20 * 1024 * 1024;

TComposeData BigMail() {
  TComposeData d;
  d.From = "Me <me@example.com>";
  d.ToList = {"You <you@example.com>"};
  d.Subject = "20 MB の添付";
  // A body line holding only "." is one that SMTP's DATA phase would take as the end of the
  // message unless it is escaped.
  d.Body = {"本文です。", ".", "end"};
  TAttachFile f;
  f.FileName = "大きなファイル.bin";
  f.Data.resize(kSize);
  // The bytes are a fixed pattern that repeats on every run: i is a 64-bit size_t, so the product
  // does not wrap, and the cast keeps the low 8 bits of the shifted value, e.g. i=1 gives
  // 2654435761>>13 = 324027, low byte 187.
  for (size_t i = 0; i < f.Data.size(); ++i) f.Data[i] = static_cast<char>((i * 2654435761u) >> 13);
  d.Attachments.push_back(std::move(f));
  return d;
}

void BM_BuildMessageLines20MB(benchmark::State& state) {
  TComposeData d = BigMail();
  for (auto _ : state) {
    // The vector is new in each iteration, so no iteration reuses lines left by the last one.
    std::vector<std::string> lines;
    BuildMessageLines(d, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_BuildMessageLines20MB)->Unit(benchmark::kMillisecond);

void BM_AssembleAndSend20MB(benchmark::State& state) {
  brevilo::testing::TTempDir dir;
  // One receiver serves every iteration; it accepts only this user and password, which the account
  // below repeats.
  brevilo::testing::TSmtpTestServer sink(dir.Path(), brevilo::testing::AuthOnlyOptions("user", "bench-pw"));
  TComposeData d = BigMail();
  d.Account.SMTPHost = "localhost";
  d.Account.SMTPPort = sink.Port();
  d.Account.POP3User = "user";
  d.Account.SetPassword("bench-pw");
  for (auto _ : state) {
    // These dialogs answer without a user: message boxes take their default button and every input
    // or file question is refused.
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
    // A failed send marks the benchmark as errored with the outcome's text, so a bad run is not
    // reported as a timing.
    if (!outcome.sent) state.SkipWithError(("send failed: " + outcome.run.text).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
// Each iteration moves 20 MB through a local socket, so three runs are fixed; real time is used
// because the work runs in the SMTP worker and the receiver, which this thread's CPU time would
// miss.
BENCHMARK(BM_AssembleAndSend20MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
