/*
 * Holds the user's charset-to-code-page table and makes it reachable from conversions.
 * ReadDecodingContext or MakeDecodingContext builds a context, PublishDecodingContext installs it
 * process-wide under a mutex, and ActiveDecodingContext returns either the thread's innermost
 * TDecodingScope context or a per-thread cached copy of the published one. A generation counter
 * bumped on each publish lets a thread check its cache with one atomic load.
 */
#include "mail/DecodingContext.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <utility>

#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

// A positive decimal code page, or 0.
int ParseCodePage(std::string_view value) {
  // Trimmed first; trailing text, overflow or a value of zero or less gives 0. Example: " 932 "
  // gives 932, "932x" gives 0.
  value = TrimView(value);
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n <= 0) return 0;
  return n;
}

// The published context, and a count of publishes that lets a thread see
// without the lock that its cached copy is still the current one.
struct TPublished {
  std::mutex mutex;
  // Starts with an empty context so readers never see null.
  TDecodingContextPtr context = std::make_shared<const TDecodingContext>();
  // Starts at 1 while each thread's cachedGeneration starts at 0, so a thread's first
  // ActiveDecodingContext call always loads.
  std::atomic<std::uint64_t> generation{1};
};

TPublished& Published() {
  static TPublished published;
  return published;
}

// The innermost TDecodingScope's context on this thread, or null.
thread_local const TDecodingContext* scoped = nullptr;
thread_local TDecodingContextPtr cached;
thread_local std::uint64_t cachedGeneration = 0;

}  // namespace

// Lines without '=' are skipped; a bad code page is kept as 0 and duplicate names keep file order.
// Example: "x=abc" then "x=932" make FirstCodePage give 0 and UsableCodePage 932.
TCharsetTable::TCharsetTable(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view view(line);
    entries_.push_back({std::string(TrimView(view.substr(0, eq))), ParseCodePage(view.substr(eq + 1))});
  }
}

// One name=number line per entry in order, zeros included, so equal fingerprints mean identical
// entry lists.
std::string TCharsetTable::Fingerprint() const {
  std::string out;
  for (const TEntry& e : entries_) out += e.name + "=" + std::to_string(e.codePage) + "\n";
  return out;
}

int TCharsetTable::FirstCodePage(std::string_view name) const {
  name = TrimView(name);
  for (const TEntry& e : entries_)
    if (AsciiEqualsIgnoreCase(e.name, name)) return e.codePage;
  return 0;
}

int TCharsetTable::UsableCodePage(std::string_view name) const {
  name = TrimView(name);
  for (const TEntry& e : entries_)
    if (e.codePage > 0 && AsciiEqualsIgnoreCase(e.name, name)) return e.codePage;
  return 0;
}

TDecodingContextPtr MakeDecodingContext(const std::vector<std::string>& charsetLines) {
  auto context = std::make_shared<TDecodingContext>();
  context->Charsets = TCharsetTable(charsetLines);
  return context;
}

TDecodingContextPtr ReadDecodingContext(const std::string& dataFolder) {
  std::string path = dataFolder;
  // Adds a separator unless the folder is empty or already ends in '/'; an empty folder gives a
  // path relative to the working directory.
  if (!path.empty() && path.back() != '/') path += '/';
  path += "CharSetCodePage.ini";
  std::vector<std::string> lines;
  // An unreadable file gives an empty table; lines is cleared in case the load filled it partly.
  if (!LoadTextLines(lines, path)) lines.clear();
  return MakeDecodingContext(lines);
}

TDecodingContextPtr CurrentDecodingContext() {
  TPublished& p = Published();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.context;
}

void PublishDecodingContext(TDecodingContextPtr context) {
  // Null publishes an empty context, keeping the published pointer non-null.
  if (!context) context = std::make_shared<const TDecodingContext>();
  TPublished& p = Published();
  TDecodingContextPtr old;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    // The previous context is held in old so it is released only after the lock is dropped.
    old = std::exchange(p.context, std::move(context));
    // The release increment pairs with the acquire load in ActiveDecodingContext.
    p.generation.fetch_add(1, std::memory_order_release);
  }
}

const TDecodingContext& ActiveDecodingContext() {
  if (scoped) return *scoped;
  TPublished& p = Published();
  const std::uint64_t generation = p.generation.load(std::memory_order_acquire);
  // On a mismatch the pointer and its generation are read together under the lock; the returned
  // reference stays valid until this thread's next call replaces cached.
  if (generation != cachedGeneration || !cached) {
    std::lock_guard<std::mutex> lock(p.mutex);
    cached = p.context;
    cachedGeneration = p.generation.load(std::memory_order_relaxed);
  }
  return *cached;
}

// Saves the enclosing scope; scopes must end in reverse order on the thread that made them, since
// the destructor restores outer_.
TDecodingScope::TDecodingScope(TDecodingContextPtr context) : context_(std::move(context)), outer_(scoped) {
  // Null means the context published now, pinned for the scope's life.
  if (!context_) context_ = CurrentDecodingContext();
  scoped = context_.get();
}

TDecodingScope::~TDecodingScope() { scoped = outer_; }

}  // namespace brevilo
