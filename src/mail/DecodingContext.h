// What the decoders consult besides the bytes: the user's charset table
// (CharSetCodePage.ini). A context never changes once made; a reload makes a
// new one and publishes it whole, so a thread still decoding with the old one
// keeps a valid table until it lets go of it.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

// Lines "name=codepage", parsed once. Lines without "=" are ignored; a value
// that is not a positive number counts as 0.
class TCharsetTable {
 public:
  TCharsetTable() = default;
  explicit TCharsetTable(const std::vector<std::string>& lines);

  // Code page of the first line naming the charset (0 when none or unusable).
  int FirstCodePage(std::string_view name) const;
  // Code page of the first line naming the charset with a usable value, else 0.
  int UsableCodePage(std::string_view name) const;
  bool Empty() const { return entries_.empty(); }
  // The table as one text: equal for tables that decode alike.
  std::string Fingerprint() const;

 private:
  struct TEntry {
    std::string name;
    int codePage = 0;
  };
  std::vector<TEntry> entries_;
};

struct TDecodingContext {
  TCharsetTable Charsets;
};
using TDecodingContextPtr = std::shared_ptr<const TDecodingContext>;

// A context with the table of "<dataFolder>/CharSetCodePage.ini"; a missing
// or unreadable file gives the built-in names only.
TDecodingContextPtr ReadDecodingContext(const std::string& dataFolder);
TDecodingContextPtr MakeDecodingContext(const std::vector<std::string>& charsetLines);

// The context new work decodes with (one lock and one reference: take it once
// per load or command, not per field).
TDecodingContextPtr CurrentDecodingContext();
// Replaces the current context whole (any thread); null restores the built-in one.
void PublishDecodingContext(TDecodingContextPtr context);

// The context the decoders of this thread read: the innermost scope's, else
// the current one (re-read only after a publish, without a lock otherwise).
// Valid until this thread's next call.
const TDecodingContext& ActiveDecodingContext();

// Makes a context the one this thread decodes with while the scope lives,
// whatever is published meanwhile (a header load keeps one table throughout).
class TDecodingScope {
 public:
  explicit TDecodingScope(TDecodingContextPtr context);
  ~TDecodingScope();
  TDecodingScope(const TDecodingScope&) = delete;
  TDecodingScope& operator=(const TDecodingScope&) = delete;

 private:
  TDecodingContextPtr context_;
  const TDecodingContext* outer_;
};

}  // namespace brevilo
