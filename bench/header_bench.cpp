// Cost of listing a folder: per message, read the header block, split it and
// decode Subject and From, as the message list does for every file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/Address.h"
#include "mail/HeaderAccess.h"
#include "mail/MailDate.h"

namespace {

namespace fs = std::filesystem;

// Bodies are 2000 + (i % 5) × 3000 bytes, averaging 8000, so the folder holds about 160 MB of
// bodies that the header reader must skip.
constexpr int MessageCount = 20000;

// Subjects and senders in the forms real folders hold.
const char* const Subjects[] = {
    "=?ISO-2022-JP?B?GyRCTWg9NSROQkckQTlnJG8kOyRLJEQkJCRGGyhC?=",
    "Re: =?UTF-8?B?5Lya6K2w44Gu5Lu2?=\r\n =?UTF-8?B?44Gr44Gk44GE44Gm?=",
    "[ml-dev:00123] Build instructions updated",
    "=?utf-8?Q?=E3=81=94=E7=A2=BA=E8=AA=8D?= please",
    "\x1b$BL@F|$N;qNA$K$D$$$F\x1b(B",
};
// Four sender forms: an encoded word before an address, a plain display name, a quoted name
// holding a comma, and a name in a trailing comment.
const char* const Senders[] = {
    "=?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <yamada@example.jp>",
    "Alice Walker <alice@example.com>",
    "\"Suzuki, Taro\" <taro@example.jp>",
    "bob@example.com (Bob Miller)",
};

std::string MakeMessage(int i) {
  std::string m;
  // Every seventh message (i = 0, 7, 14, …) starts with one extra header line before the Received
  // chain.
  if (i % 7 == 0) m += "UnOpened: Yes\r\n";
  // Three Received headers, each folded over continuation lines that begin with a tab, make the
  // header block long and multi-line, as relayed mail is.
  for (int hop = 0; hop < 3; ++hop)
    m += "Received: from relay" + std::to_string(hop) + ".example.com (relay.example.com [192.0.2." +
         std::to_string(hop + 10) + "])\r\n\tby mx.example.jp (Postfix) with ESMTPS id 4TQX" + std::to_string(i) +
         "\r\n\tfor <taro@example.jp>; Tue, 2 Jan 2024 10:0" + std::to_string(hop) + ":05 +0900 (JST)\r\n";
  m += "Date: Tue, 2 Jan 2024 09:58:00 +0900\r\n";
  m += std::string("From: ") + Senders[i % 4] + "\r\n";
  m += "To: taro@example.jp, \"Hanako\" <hanako@example.jp>\r\n";
  // Subjects cycle by i % 5 and senders by i % 4, so each subject and sender pair recurs every 20
  // messages.
  m += std::string("Subject: ") + Subjects[i % 5] + "\r\n";
  m += "Message-ID: <" + std::to_string(i) + ".bench@mail.example.jp>\r\n";
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n";
  m += "\r\n";
  // For example, i = 3 gives an 11000-byte body.
  m += std::string(2000 + (i % 5) * 3000, 'x');  // bodies that must not be read
  return m;
}

struct TBenchFolder {
  std::string dir;
  std::vector<std::string> files;
  TBenchFolder() {
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "hdrbenchXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    for (int i = 0; i < MessageCount; ++i) {
      files.push_back(dir + "/" + std::to_string(i) + ".eml");
      // The temporary stream is closed at the end of this statement, so each file is complete
      // before the next is written.
      std::ofstream(files.back(), std::ios::binary) << MakeMessage(i);
    }
  }
  ~TBenchFolder() { fs::remove_all(dir); }
};

const TBenchFolder& Folder() {
  // The folder is written on the first call and then shared by every benchmark below; its
  // destructor removes the directory at program exit.
  static TBenchFolder folder;
  return folder;
}

// One iteration = one message of the folder, in turn (files stay in the page cache).
void BM_ReadAndDecodeSubjectFrom(benchmark::State& state) {
  const auto& files = Folder().files;
  // next walks the files in turn and wraps to 0 after the 20000th, so successive iterations read
  // different messages.
  size_t next = 0;
  for (auto _ : state) {
    const brevilo::THeaderLines lines = brevilo::SplitHeaderLines(brevilo::ReadHeaderBlock(files[next]));
    std::string subject = brevilo::DecodeHeaderText(brevilo::FindHeader(lines, "Subject:", false));
    std::string from = brevilo::DecodeHeaderText(brevilo::FindHeader(lines, "From:", false));
    benchmark::DoNotOptimize(subject);
    benchmark::DoNotOptimize(from);
    if (++next == files.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAndDecodeSubjectFrom);

// The rest of what loading a list row needs from the header: dates and address lists.
void BM_DatesAndAddressLists(benchmark::State& state) {
  const auto& files = Folder().files;
  std::vector<brevilo::THeaderLines> headers;
  // The first 100 headers are read and split before the loop, so only date and address parsing is
  // timed.
  for (size_t i = 0; i < 100; ++i) headers.push_back(brevilo::SplitHeaderLines(brevilo::ReadHeaderBlock(files[i])));
  size_t next = 0;
  for (auto _ : state) {
    const auto& lines = headers[next];
    benchmark::DoNotOptimize(brevilo::MailDate(lines, true));
    benchmark::DoNotOptimize(brevilo::MailDate(lines, false));
    benchmark::DoNotOptimize(brevilo::DecodeAddressList(brevilo::FindHeader(lines, "From:", false)));
    benchmark::DoNotOptimize(brevilo::DecodeAddressList(brevilo::FindHeader(lines, "To:", false)));
    if (++next == headers.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatesAndAddressLists);

// A whole pass over the folder, as when it is first listed.
void BM_WholeFolderPass(benchmark::State& state) {
  const auto& files = Folder().files;
  for (auto _ : state) {
    // Summing the decoded lengths keeps every decode's result in use.
    size_t total = 0;
    for (const auto& file : files) {
      const brevilo::THeaderLines lines = brevilo::SplitHeaderLines(brevilo::ReadHeaderBlock(file));
      total += brevilo::DecodeHeaderText(brevilo::FindHeader(lines, "Subject:", false)).size();
      total += brevilo::DecodeHeaderText(brevilo::FindHeader(lines, "From:", false)).size();
    }
    benchmark::DoNotOptimize(total);
  }
  // Each iteration covers all 20000 files, so the reported rate is messages per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_WholeFolderPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
