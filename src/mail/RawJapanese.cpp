#include "mail/RawJapanese.h"

#include "mail/Utf16.h"

namespace brevilo {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

bool IsCp932Lead(unsigned char c) { return InRange(c, 0x81, 0x9F) || InRange(c, 0xE0, 0xFC); }

// Walks s as Shift_JIS; false when it is not. lastWide: the last character
// was a two-byte one or a half-width katakana.
bool WalkCp932(std::string_view s, bool& lastWide) {
  auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  lastWide = false;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = at(i);
    const unsigned char t = at(i + 1);
    if (c < 0x80 || InRange(c, 0xA1, 0xDF)) {
      lastWide = c >= 0x80;
      ++i;
    } else if (IsCp932Lead(c) && (InRange(t, 0x40, 0x7E) || InRange(t, 0x80, 0xFC))) {
      lastWide = true;
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Two-byte sets of ISO-2022-JP: ESC "$@", ESC "$B", ESC "$(D" and the like.
bool IsTwoByteEscape(std::string_view s, size_t esc) { return esc + 1 < s.size() && s[esc + 1] == '$'; }

}  // namespace

bool IsWellFormedEucJp(std::string_view s) {
  auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = at(i);
    if (c < 0x80) ++i;
    else if (c == 0x8E && InRange(at(i + 1), 0xA1, 0xDF)) i += 2;
    else if (c == 0x8F && InRange(at(i + 1), 0xA1, 0xFE) && InRange(at(i + 2), 0xA1, 0xFE)) i += 3;
    else if (InRange(c, 0xA1, 0xFE) && InRange(at(i + 1), 0xA1, 0xFE)) i += 2;
    else return false;
  }
  return true;
}

bool IsWellFormedCp932(std::string_view s) {
  bool lastWide;
  return WalkCp932(s, lastWide);
}

bool EndsInWideChar(std::string_view raw) {
  if (raw.empty()) return false;
  const size_t esc = raw.rfind('\x1B');
  if (esc != std::string_view::npos) {
    // Still in a two-byte set at the end, or just back in ASCII after one.
    if (IsTwoByteEscape(raw, esc)) return true;
    const bool backToAscii = esc + 3 == raw.size();
    const size_t before = esc > 0 ? raw.rfind('\x1B', esc - 1) : std::string_view::npos;
    return backToAscii && before != std::string_view::npos && IsTwoByteEscape(raw, before) && esc > before + 3;
  }
  const auto last = static_cast<unsigned char>(raw.back());
  if (IsValidUtf8(raw) || IsWellFormedEucJp(raw)) return last >= 0x80;
  bool lastWide;
  return WalkCp932(raw, lastWide) && lastWide;
}

bool StartsWithWideChar(std::string_view raw) {
  if (raw.empty()) return false;
  return static_cast<unsigned char>(raw[0]) >= 0x80 || (raw[0] == '\x1B' && IsTwoByteEscape(raw, 0));
}

}  // namespace brevilo
