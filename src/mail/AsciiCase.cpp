// ASCII-only case folding: field names, charset names and file names are
// compared this way so that the result never depends on the locale.
#include "mail/TextCompare.h"

namespace brevilo {
namespace {
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

int AsciiCompareIgnoreCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(Lower(a[i]));
    auto y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::uint64_t AsciiFoldedChunk(std::string_view text, size_t from, bool toUpper) {
  std::uint64_t key = 0;
  for (size_t i = from; i < from + 8; ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    key = (key << 8) | static_cast<unsigned char>(toUpper ? Upper(c) : Lower(c));
  }
  return key;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

}  // namespace brevilo
