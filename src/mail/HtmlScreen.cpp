// A tolerant token search over the HTML part: letter case, character width,
// kana type and the amount of white space are ignored, so obfuscated spellings
// such as "< SCRIPT" or full-width letters are still found.
#include "mail/HtmlScreen.h"

#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

// Any byte up to 32 separates pattern tokens, control bytes included.
bool IsSpaceByte(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsLetter(char16_t c) { return c >= u'a' && c <= u'z'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits the pattern at runs of such bytes; a pattern made only of blanks gives no tokens, and
// FindTokens then returns -1.
std::vector<std::string_view> SplitTokens(std::string_view pattern) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (pos < pattern.size()) {
    while (pos < pattern.size() && IsSpaceByte(pattern[pos])) ++pos;
    const size_t begin = pos;
    while (pos < pattern.size() && !IsSpaceByte(pattern[pos])) ++pos;
    if (pos > begin) tokens.push_back(pattern.substr(begin, pos - begin));
  }
  return tokens;
}

// Token at position p of folded text, with the whole-word tests; the end of
// the match or npos.
size_t MatchToken(const std::u16string& text, size_t p, const std::u16string& token, bool wholeWords) {
  // The whole-word tests apply only where a token starts or ends with a letter a..z. So "<" may
  // touch anything, while "script" must not be followed by a letter, and "scripts" fails.
  if (token.empty() || p + token.size() > text.size()) return std::u16string::npos;
  if (text.compare(p, token.size(), token) != 0) return std::u16string::npos;
  const size_t end = p + token.size();
  if (wholeWords) {
    if (IsLetter(token.front()) && p > 0 && IsLetter(text[p - 1])) return std::u16string::npos;
    if (IsLetter(token.back()) && end < text.size() && IsLetter(text[end])) return std::u16string::npos;
  }
  return end;
}

}  // namespace

int FirstHtmlOfFile(const std::string& path, std::string& html, bool descend,
                    const TArchiveMemberReader& archiveReader) {
  TMimePart root;
  TMimePartBuilder builder(root);
  if (archiveReader) builder.ArchiveReader = archiveReader;
  // Returns -1 when the file cannot be built into a MIME tree, 0 when it has no HTML part and 1
  // when html was filled. Only a non-empty archiveReader replaces the builder's own.
  if (!builder.BuildFromFile(path)) return -1;
  return root.FirstHtml(html, descend) ? 1 : 0;
}

int FindTokens(std::string_view pattern, std::string_view text, unsigned flags, bool wholeWords,
               int start, int& length) {
  length = 0;
  std::vector<std::u16string> tokens;
  // Pattern and text are both lower-cased in ASCII and then folded with the same flags, so they
  // compare unit for unit.
  const std::string lowerPattern = AsciiLower(pattern);
  for (std::string_view token : SplitTokens(lowerPattern))
    tokens.push_back(FoldText(Utf8ToUtf16(token), flags));
  const std::u16string source = Utf8ToUtf16(AsciiLower(text));
  std::vector<size_t> offsets;
  const std::u16string folded = FoldTextWithOffsets(source, flags, &offsets);
  // offsets maps each folded position to a source position, plus one entry for the end. Any other
  // count means matches cannot be mapped back, and that is treated as no match.
  if (tokens.empty() || offsets.size() != folded.size() + 1) return -1;

  size_t p = 0;
  while (p < folded.size() && offsets[p] < static_cast<size_t>(start < 0 ? 0 : start)) ++p;
  for (; p < folded.size(); ++p) {
    size_t end = MatchToken(folded, p, tokens[0], wholeWords);
    for (size_t t = 1; t < tokens.size() && end != std::u16string::npos; ++t) {
      size_t q = end;
      while (q < folded.size() && folded[q] < 33) ++q;
      end = MatchToken(folded, q, tokens[t], wholeWords);
    }
    if (end == std::u16string::npos) continue;
    length = static_cast<int>(offsets[end] - offsets[p]);
    // The result is the 1-based source position of the match, so 0 never means a hit, and length
    // is its span in the source.
    return static_cast<int>(offsets[p]) + 1;
  }
  return -1;
}

bool HasMetaRefresh(std::string_view text) {
  // Each token after the first may be preceded by blanks, control bytes and quote marks, so < META
  // HTTP-EQUIV = 'Refresh' matches. The first token needs no skip because start sits on the '<'.
  static constexpr std::string_view kTokens[] = {"<", "meta", "http-equiv", "=", "refresh"};
  const size_t n = text.size();
  for (size_t start = 0; start < n; ++start) {
    if (text[start] != '<') continue;
    size_t pos = start;
    bool matched = true;
    for (size_t t = 0; t < std::size(kTokens) && matched; ++t) {
      const std::string_view token = kTokens[t];
      if (t > 0) {
        while (pos < n && (static_cast<unsigned char>(text[pos]) < 33 || text[pos] == '"' || text[pos] == '\''))
          ++pos;
      }
      if (pos >= n || !AsciiStartsWithIgnoreCase(text.substr(pos), token)) {
        matched = false;
        break;
      }
      pos += token.size();
      // A letter right after a word token breaks the match, so "metadata" does not count as
      // "meta".
      if (IsAsciiLetter(token.back()) && pos < n && IsAsciiLetter(text[pos])) matched = false;
    }
    if (matched) return true;
  }
  return false;
}

namespace {
bool Found(std::string_view pattern, std::string_view html) {
  int length;
  // Every pattern is searched with all folding on, whole words, from the start of the text.
  return FindTokens(pattern, html, CompareIgnoreAll, true, 0, length) > 0;
}
}  // namespace

int ScreenHtmlTextForForward(std::string_view html) {
  int flags = 0;
  if (Found("< script", html)) flags |= ScreenScriptStart;
  if (Found("< /script >", html)) flags |= ScreenScriptEnd;
  // The quote is a token of its own, so this matches a javascript: href in double quotes, with or
  // without blanks between the tokens.
  if (Found("< a href = \" javascript :", html)) flags |= ScreenJavascriptLink;
  return flags;
}

int ScreenHtmlTextPart(std::string_view html) {
  // The part screen adds iframe and meta refresh tests to the script and javascript tests of the
  // forward screen.
  int flags = ScreenHtmlTextForForward(html);
  if (Found("< iframe", html)) flags |= ScreenIframeStart;
  if (Found("< /iframe >", html)) flags |= ScreenIframeEnd;
  if (HasMetaRefresh(html)) flags |= ScreenMetaRefresh;
  return flags;
}

namespace {
int ScreenFile(const std::string& fileName, std::string& html, const TArchiveMemberReader& reader,
               int (*screen)(std::string_view)) {
  // html is cleared first, so a file without an HTML part leaves it empty. The no-part and
  // unreadable codes are returned in place of any screen flags.
  html.clear();
  const int found = FirstHtmlOfFile(fileName, html, true, reader);
  if (found == 0) return ScreenNoHtmlPart;
  if (found < 0) return ScreenUnreadable;
  return screen(html);
}
}  // namespace

int ScreenHtmlForForward(const std::string& fileName, std::string& html,
                         const TArchiveMemberReader& archiveReader) {
  return ScreenFile(fileName, html, archiveReader, ScreenHtmlTextForForward);
}

int ScreenHtmlPart(const std::string& fileName, std::string& html,
                   const TArchiveMemberReader& archiveReader) {
  return ScreenFile(fileName, html, archiveReader, ScreenHtmlTextPart);
}

int ScreenHtmlForForward(const TViewItem& item, std::string& html) {
  return ScreenHtmlForForward(item.FileName, html);
}

int ScreenHtmlPart(const TViewItem& item, std::string& html) { return ScreenHtmlPart(item.FileName, html); }

}  // namespace brevilo
