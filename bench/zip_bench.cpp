// Archives of many messages: writing one from a folder and reading every
// member's header back, each next to the Info-ZIP tools on the same files.
//
//   zip_bench [--benchmark_filter=...]      (BREVILO_ZIP_BENCH_COUNT overrides 20000;
//   BREVILO_ZIP_BENCH_ARCHIVE names an existing archive to read instead of ours)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/ViewItem.h"
#include "store/MailStore.h"
#include "store/MakeZip.h"
#include "store/ZipArchiveSource.h"

namespace fs = std::filesystem;
using namespace brevilo;

namespace {

// The count is read again on every call, and MailFolder calls it on each turn of its loop. A value
// that strtoul cannot read gives 0.
size_t MessageCount() {
  const char* v = std::getenv("BREVILO_ZIP_BENCH_COUNT");
  return v ? std::strtoul(v, nullptr, 10) : 20000;
}

// A folder of messages of a few kilobytes with varied text, made once.
const fs::path& MailFolder() {
  // Messages go into a "mail" subfolder; the archives the benchmarks make are written next to it,
  // in the same process-id folder.
  static fs::path folder = [] {
    fs::path dir = fs::temp_directory_path() / ("brevilo_zipbench_" + std::to_string(getpid()));
    fs::create_directories(dir / "mail");
    uint32_t seed = 7;
    // A linear congruential generator with a fixed seed, wrapping modulo 2^32 in uint32_t, so
    // every run writes the same text.
    auto next = [&] { return seed = seed * 1103515245 + 12345; };
    static const char* words[] = {"meeting", "report", "schedule", "invoice", "project", "deadline", "review",
                                  "update",  "budget", "customer", "release", "thanks",   "question", "agenda"};
    for (size_t i = 0; i < MessageCount(); ++i) {
      // The subject word uses (next() >> 16) & 7, so it comes only from the first eight words; the
      // body words below draw from all fourteen.
      std::string m = "Received: from mx.example.com by mail.example.net; Tue, 5 Mar 2024 14:30:15 +0900\r\n"
                      "From: \"Sender " + std::to_string(i % 97) + "\" <user" + std::to_string(i % 97) +
                      "@example.com>\r\nTo: me@example.net\r\nSubject: " + words[(next() >> 16) & 7] + " " +
                      std::to_string(i) + "\r\nDate: Tue, 5 Mar 2024 14:" + std::to_string(10 + i % 50) +
                      ":15 +0900\r\nMessage-ID: <" + std::to_string(i) + "@example.com>\r\n"
                      "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
      // Each body has between 20 and 99 lines.
      size_t lines = 20 + (next() >> 16) % 80;
      for (size_t l = 0; l < lines; ++l) {
        // Each line holds nine words separated by single spaces, then a space and a number from
        // the top 12 bits of the next value (0 to 4095).
        for (int w = 0; w < 9; ++w) m += std::string(words[(next() >> 16) % 14]) + (w == 8 ? "" : " ");
        m += " " + std::to_string(next() >> 20) + "\r\n";
      }
      char name[32];
      // Padding to six digits makes name order match message order up to 999,999 messages.
      std::snprintf(name, sizeof name, "%06zu.eml", i);
      std::ofstream(dir / "mail" / name, std::ios::binary) << m;
    }
    return dir;
  }();
  return folder;
}

// The raw pointers in info.Mails point into owned, so info is only usable while owned holds the
// items. Moving the struct keeps them valid, because the unique_ptr targets stay where they are.
struct TFolderItems {
  std::vector<std::unique_ptr<TViewItem>> owned;
  TBackupInfo info;
};

TFolderItems ItemsOfFolder() {
  TFolderItems f;
  for (const auto& e : fs::directory_iterator(MailFolder() / "mail")) f.owned.push_back(TViewItem::Create(e.path().string()));
  // directory_iterator gives no fixed order, so the items are sorted by file name before they are
  // listed for the archive.
  std::sort(f.owned.begin(), f.owned.end(), [](const auto& a, const auto& b) { return a->FileName < b->FileName; });
  for (const auto& item : f.owned) f.info.Mails.push_back(item.get());
  return f;
}

std::string OurArchive() {
  // The archive is made once per process, unless BREVILO_ZIP_BENCH_ARCHIVE names one, which is
  // then read as it is.
  static std::string path = []() -> std::string {
    if (const char* given = std::getenv("BREVILO_ZIP_BENCH_ARCHIVE")) return given;
    TFolderItems f = ItemsOfFolder();
    f.info.TargetPath = (MailFolder() / "ours.zip").string();
    MakeZip(f.info, (MailFolder() / "mail").string(), false, {});
    return f.info.TargetPath;
  }();
  return path;
}

void BM_MakeZip(benchmark::State& state) {
  TFolderItems f = ItemsOfFolder();
  f.info.TargetPath = (MailFolder() / "made.zip").string();
  for (auto _ : state) {
    // Every iteration writes made.zip again from the same item list.
    TMakeZipResult r = MakeZip(f.info, (MailFolder() / "mail").string(), false, {});
    if (!r.Completed) state.SkipWithError(r.Error.c_str());
  }
  state.counters["messages"] = static_cast<double>(f.info.Mails.size());
}

void BM_InfoZipSameFiles(benchmark::State& state) {
  MailFolder();
  // The old archive is deleted first so that zip creates a new one instead of adding to the one
  // from the previous iteration.
  const std::string cmd = "cd '" + (MailFolder() / "mail").string() + "' && rm -f ../infozip.zip && zip -q ../infozip.zip *.eml";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
}

// The store's way: idle passes of 17 headers, the reader released after each.
void BM_LoadAllMemberHeaders(benchmark::State& state) {
  const std::string archive = OurArchive();
  for (auto _ : state) {
    TZipArchiveSource source;
    source.InstallViewItemHook();
    TMailStore store;
    store.Archives = &source;
    if (!store.LoadFolder(archive).ok) state.SkipWithError("load failed");
    // Idle passes run back to back until one reports done; the waiting flag is not acted on here.
    while (!store.IdlePass(false).done) {
    }
    // A done store that still has pending headers means some members were never read.
    if (store.PendingCount() != 0) state.SkipWithError("headers left unloaded");
    // The static reader is cleared before source is destroyed at the end of the iteration, so no
    // later item calls into it.
    TViewItem::ArchiveHeaderReader = nullptr;
  }
}

// Only the archive part of it: every member's header through one reader per 17.
void BM_ReadAllMemberHeaders(benchmark::State& state) {
  const std::string archive = OurArchive();
  for (auto _ : state) {
    TZipArchiveSource source;
    std::vector<TArchiveMember> members;
    std::string error, header;
    source.ReadDirectory(archive, members, error);
    size_t n = 0;
    for (const auto& m : members) {
      // A member is addressed as the archive's path, then "/", then the member's name.
      if (!source.ReadHeader(archive + "/" + m.Name, header)) state.SkipWithError("header");
      // Releasing after every 17th member matches the 17 headers of one idle pass in the store.
      if (++n % 17 == 0) source.Release();
    }
  }
}

// The floor for reading every header: the directory as the reader parsed it,
// then per member one read of its local header and first 4 KiB and raw zlib
// inflation up to the first CR LF CR LF (or LF LF), nothing else.
void BM_HeaderOnlyFloor(benchmark::State& state) {
  const std::string archive = OurArchive();
  // The reader is used only for the parsed directory; members are read straight from the file
  // through fd.
  auto reader = OpenArchive(archive);
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  z_stream z{};
  // A negative window size makes zlib inflate raw deflate data, which has no zlib header or
  // trailer. The one stream is reset for each member.
  inflateInit2(&z, -MAX_WBITS);
  std::string in(4096, '\0'), out(65536, '\0');
  for (auto _ : state) {
    size_t found = 0;
    for (const TZipFileEntry& e : reader->Entries()) {
      const ssize_t got = ::pread(fd, in.data(), in.size(), static_cast<off_t>(e.LocalHeaderOffset));
      const auto* h = reinterpret_cast<const unsigned char*>(in.data());
      // The fixed part of a ZIP local header is 30 bytes, followed by the file name and the extra
      // field, whose little-endian lengths are at offsets 26 and 28. With a 10-byte name and no
      // extra field, the data starts at byte 40.
      const size_t skip = 30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
      // A member is skipped when its local header and name do not fit in the bytes read.
      if (got < static_cast<ssize_t>(skip)) continue;
      inflateReset(&z);
      z.next_in = reinterpret_cast<Bytef*>(in.data() + skip);
      // Input is capped at the member's compressed size so inflation cannot run on into the next
      // member's bytes.
      z.avail_in = static_cast<uInt>(std::min<uint64_t>(static_cast<size_t>(got) - skip, e.CompressedSize));
      size_t produced = 0;
      while (produced < out.size()) {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        // Each call may add at least 1024 bytes, or as many as are already produced, capped by the
        // space left in the 64 KiB buffer. The window grows 1024, 1024, 2048, 4096 and so on, so a
        // short header costs only a small first call.
        z.avail_out = static_cast<uInt>(std::min<size_t>(std::max<size_t>(produced, 1024), out.size() - produced));
        const int rc = inflate(&z, Z_NO_FLUSH);
        // The search starts three bytes before the new output, so a CR LF CR LF split across two
        // calls is still found.
        const size_t from = produced >= 3 ? produced - 3 : 0;
        produced = static_cast<size_t>(reinterpret_cast<char*>(z.next_out) - out.data());
        const std::string_view view(out.data() + from, produced - from);
        if (view.find("\r\n\r\n") != std::string_view::npos || view.find("\n\n") != std::string_view::npos) {
          ++found;
          break;
        }
        // Any result other than Z_OK ends this member, for example the end of the stream or input
        // that ran out before a blank line.
        if (rc != Z_OK) break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  inflateEnd(&z);
  ::close(fd);
  state.counters["members"] = static_cast<double>(reader->Entries().size());
}

void BM_UnzipToDevNull(benchmark::State& state) {
  // unzip -p writes every member to standard output, so this times the full inflation of the whole
  // archive.
  const std::string cmd = "unzip -p '" + OurArchive() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
}

}  // namespace

// Every benchmark runs exactly three iterations.
BENCHMARK(BM_MakeZip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InfoZipSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadAllMemberHeaders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAllMemberHeaders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HeaderOnlyFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnzipToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an archive given, the generated folder is left in place. Otherwise MailFolder() here
  // creates the folder if no benchmark did, then removes it.
  if (!std::getenv("BREVILO_ZIP_BENCH_ARCHIVE")) fs::remove_all(MailFolder());
  return 0;
}
