// Parse + FirstPlainText over a generated folder of 20,000 messages: plain
// ISO-2022-JP mail, multipart/alternative with a quoted-printable HTML part and
// multipart/mixed with a base64 attachment.
//   bench/mime_bench [--benchmark_filter=...]
// BREVILO_BENCH_MESSAGES overrides the message count.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "mail/AtomicFile.h"
#include "mail/MimeCodecs.h"
#include "mail/MimePart.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

// One CRLF-terminated body line; Lines repeats it to build every ISO-2022-JP text part, so body
// sizes grow in steps of its length.
const std::string kJisLine = "\x1B$BF|K\\8l$NK\\J8$G$9!#\x1B(B Lorem ipsum dolor sit amet 0123456789\r\n";

// The block ends after the Content-Type line with no blank line, so each caller appends further
// headers or the blank line itself; i goes into Return-Path, Subject and Message-ID so that every
// message differs.
std::string Header(int i, const std::string& contentType) {
  return "Return-Path: <sender" + std::to_string(i) + "@example.jp>\r\n"
         "Received: from mx.example.jp (mx.example.jp [192.0.2.1]) by mail.example.net;\r\n"
         "\tMon, 3 Mar 2025 10:00:00 +0900\r\n"
         "Date: Mon, 3 Mar 2025 10:00:00 +0900\r\n"
         "From: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= <sender@example.jp>\r\n"
         "To: user@example.net\r\n"
         "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE5LXEo4GyhC?= " + std::to_string(i) + "\r\n"
         "Message-ID: <" + std::to_string(i) + "@example.jp>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: " + contentType + "\r\n";
}

// Appends whole copies until the size reaches bytes, so the result may overshoot by up to one line
// less a byte: a 70-byte line and bytes 2000 give 29 copies, 2030 bytes; bytes 0 gives an empty
// string.
std::string Lines(const std::string& line, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += line;
  return s;
}

// rng() % 20 picks the shape: 0 to 11 (60%) single-part text, 12 to 16 (25%)
// multipart/alternative, 17 to 19 (15%) multipart/mixed; each branch draws further rng values, so
// changing any draw shifts every later message.
std::string Message(int i, std::mt19937& rng) {
  const int kind = static_cast<int>(rng() % 20);
  if (kind < 12) {
    return Header(i, "text/plain; charset=ISO-2022-JP") + "Content-Transfer-Encoding: 7bit\r\n\r\n" +
           Lines(kJisLine, 2000 + rng() % 6000);
  }
  if (kind < 17) {
    // Each repeated HTML line ends in a quoted-printable soft break "=\r\n", so decoding joins the
    // lines into one long paragraph.
    const std::string html = "<html><body><p>" + Lines("=E6=97=A5=E6=9C=AC=E8=AA=9E <b>text</b>=\r\n", 4000 + rng() % 6000) +
                             "</p></body></html>\r\n";
    // The boundary parameter is folded onto a tab-indented continuation line, and the "\r\n" after
    // Header is the blank line that ends the top-level header.
    return Header(i, "multipart/alternative;\r\n\tboundary=\"alt-" + std::to_string(i) + "\"") + "\r\n" +
           "--alt-" + std::to_string(i) + "\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n" +
           Lines(kJisLine, 2000 + rng() % 3000) + "--alt-" + std::to_string(i) +
           "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + html +
           "--alt-" + std::to_string(i) + "--\r\n";
  }
  // An attachment of 15,000 to 44,999 bytes, each taken from the low byte of one rng() draw.
  std::string attachment(15000 + rng() % 30000, '\0');
  for (char& c : attachment) c = static_cast<char>(rng());
  const std::string b64 = Base64Encode(attachment);
  std::string body;
  // Splits the encoding into 76-character CRLF lines; the last line holds the rest, so 200
  // characters become 76, 76 and 48.
  for (size_t pos = 0; pos < b64.size(); pos += 76) body += b64.substr(pos, 76) + "\r\n";
  const std::string marker = "--mix-" + std::to_string(i);
  // The attachment filename uses RFC 2231 continuations: part 0 is percent-encoded with a charset,
  // part 1 is a plain quoted string.
  return Header(i, "multipart/mixed; boundary=\"mix-" + std::to_string(i) + "\"") + "\r\n" + marker +
         "\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n" + Lines(kJisLine, 1500) + marker +
         "\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment;\r\n filename*0*=utf-8''%E5%A0%B1%E5%91%8A;\r\n filename*1=\".pdf\"\r\n\r\n" +
         body + marker + "--\r\n";
}

// Writes n messages into a per-process temporary folder and keeps the path of each one plus the
// total size.
struct TFolder {
  fs::path Dir;
  std::vector<std::string> Files;
  std::vector<std::string> Sample;  // messages held in memory for the parse-only figures
  uint64_t TotalBytes = 0;

  TFolder() {
    const char* count = std::getenv("BREVILO_BENCH_MESSAGES");
    const int n = count ? std::atoi(count) : 20000;
    Dir = fs::temp_directory_path() / ("brevilo_mime_bench_" + std::to_string(getpid()));
    fs::create_directories(Dir);
    // The fixed seed makes the folder identical between runs for the same n.
    std::mt19937 rng(12345);
    for (int i = 0; i < n; ++i) {
      const std::string text = Message(i, rng);
      const std::string path = (Dir / (std::to_string(i) + ".eml")).string();
      std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
      Files.push_back(path);
      TotalBytes += text.size();
      if (i < 1000) Sample.push_back(text);
    }
  }
  // Runs at program exit, since the only instance is a function-local static.
  ~TFolder() { fs::remove_all(Dir); }
};

// Built on the first call, outside any timed loop, and then shared by all three benchmarks.
TFolder& Folder() {
  static TFolder folder;
  return folder;
}

// One iteration reads and decodes the whole folder; items/s is messages/s.
void BM_FolderReadParseFirstPlainText(benchmark::State& state) {
  TFolder& folder = Folder();
  // One root and one text buffer serve every message; each builder is constructed around the same
  // root.
  TMimePart root;
  std::string text;
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& file : folder.Files) {
      TMimePartBuilder builder(root);
      builder.BuildFromFile(file);
      found += root.FirstPlainText(text, true);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * folder.Files.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.TotalBytes));
  state.counters["messages"] = static_cast<double>(folder.Files.size());
  state.counters["avg_bytes"] = static_cast<double>(folder.TotalBytes) / folder.Files.size();
  // Integer division of the running sum gives the count per pass over the folder.
  state.counters["with_text"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_FolderReadParseFirstPlainText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseFirstPlainText(benchmark::State& state) {
  TFolder& folder = Folder();
  size_t next = 0, bytes = 0;
  TMimePart root;
  std::string text;
  for (auto _ : state) {
    // Walks the in-memory sample round-robin, so no file reads enter the timing.
    const std::string& message = folder.Sample[next];
    TMimePartBuilder builder(root);
    builder.Parse(message.data(), message.size());
    benchmark::DoNotOptimize(root.FirstPlainText(text, true));
    bytes += message.size();
    if (++next == folder.Sample.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseFirstPlainText)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
  TFolder& folder = Folder();
  size_t next = 0, bytes = 0;
  TMimePart root;
  for (auto _ : state) {
    const std::string& message = folder.Sample[next];
    TMimePartBuilder builder(root);
    builder.Parse(message.data(), message.size());
    // Reading the child count gives DoNotOptimize a value that depends on the parse, so the parse
    // cannot be discarded.
    benchmark::DoNotOptimize(root.Children().size());
    bytes += message.size();
    if (++next == folder.Sample.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
