#include "mail/Charset.h"

#include <charconv>
#include <initializer_list>

#include "mail/CodePage.h"
#include "mail/Iso2022Jp.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace cpconv = codepage;

std::vector<std::string> CharSetCodePageList;

namespace {

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// A positive decimal code page, or 0.
int ParseCodePage(std::string_view value) {
  value = Trim(value);
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n <= 0) return 0;
  return n;
}

// The list's code page for a charset name. firstOnly: only the first line
// with that name counts; otherwise the first one with a usable value.
int ListCodePage(std::string_view name, bool firstOnly) {
  name = Trim(name);
  for (const std::string& line : CharSetCodePageList) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!AsciiEqualsIgnoreCase(Trim(std::string_view(line).substr(0, eq)), name)) continue;
    int cp = ParseCodePage(std::string_view(line).substr(eq + 1));
    if (cp > 0 || firstOnly) return cp;
  }
  return 0;
}

struct TAlias {
  std::initializer_list<const char*> names;
  int codePage;  // 65001: bytes returned unchanged
};

const TAlias kMailAliases[] = {
    {{"UTF-8", "UTF8"}, 65001},
    {{"UTF-7", "UTF7"}, 65000},
    {{"iso-2022-jp"}, 50220},
    {{"SHIFT-JIS", "SHIFT_JIS", "SHIFTJIS", "ms_kanji", "x-sjis"}, 932},
    {{"EUC-JP", "EUC_JP", "EUCJP", "X-EUC", "X-EUC-JP"}, 20932},
    {{"X-MAC-JAPANESE", "X-MAC", "XMAC"}, 10001},
    {{"WINDOWS-720"}, 720},
    {{"WINDOWS-1256"}, 1256},
    {{"WINDOWS-775"}, 775},
    {{"WINDOWS-1257"}, 1257},
    {{"iso-8859-2", "csisolatin2", "iso-ir-101", "iso8859-2", "l2", "latin2"}, 28592},
    {{"WINDOWS-1250", "x-cp1250"}, 1250},
    {{"WINDOWS-936", "GBK", "Chinese", "CSGB2312", "GB2312", "HZ-GB-2312", "EUC-CN", "iso-ir-58", "GB18030"}, 936},
    {{"WINDOWS-950", "Big5", "CSBig5", "x-x-big5"}, 950},
    {{"WINDOWS-855"}, 855},
    {{"WINDOWS-1251", "x-cp1251"}, 1251},
    {{"WINDOWS-1253"}, 1253},
    {{"WINDOWS-737"}, 737},
    {{"WINDOWS-862"}, 862},
    {{"WINDOWS-1255", "hebrew", "iso-8859-8", "iso_8859-8", "iso-ir-138"}, 1255},
    {{"WINDOWS-949", "korean", "cseuckr", "csksc56011987", "euc-kr", "ks-c-5601", "ksc-5601", "ksc5601"}, 949},
    {{"iso-2022-kr", "csiso2022kr", "WINDOWS-50225"}, 50225},
    {{"WINDOWS-1252", "ascii", "us-ascii", "us", "latin1", "iso-8859-1", "iso8859-1", "cp367", "cp819", "ibm367",
      "ibm819"},
     1252},
    {{"WINDOWS-852"}, 852},
    {{"WINDOWS-866"}, 866},
    {{"WINDOWS-874"}, 874},
    {{"WINDOWS-857"}, 857},
    {{"WINDOWS-1254"}, 1254},
    {{"WINDOWS-1258", "Vietnamese"}, 1258},
};

const TAlias kCodePageNames[] = {
    {{"UTF-8", "UTF8"}, 65001},
    {{"UTF-7", "UTF7"}, 65000},
    {{"ISO-2022-JP", "ISO2022-JP", "ISO-2022JP"}, 50220},
    {{"SHIFT_JIS", "SHIFT-JIS", "SHIFTJIS", "MS_KANJI"}, 932},
    {{"EUC-JP", "EUCJP"}, 20932},
    {{"X-MAC-JAPANESE", "X-MAC-JP"}, 10001},
    {{"GB2312", "GBK", "HZ-GB-2312", "CHINESE"}, 936},
    {{"BIG5", "CSBIG5", "WINDOWS-950", "THAI"}, 950},
    {{"GB18030"}, 54936},
    {{"Vietnamese", "WINDOWS-1258"}, 1258},
    {{"ASCII", "US-ASCII"}, 1252},
};

int LookUp(const TAlias* table, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i)
    for (const char* alias : table[i].names)
      if (AsciiEqualsIgnoreCase(name, alias)) return table[i].codePage;
  return 0;
}

// Plain ASCII without the bytes that start escape or shift sequences.
bool IsPlainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c == 0x1B || c == 0x0E || c == 0x0F) return false;
  return true;
}

bool IsWideCodePage(int codePage) {
  return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001;
}

}  // namespace

void LoadCharSetCodePageList(const std::string& dataFolder) {
  std::string path = dataFolder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "CharSetCodePage.ini";
  if (!LoadTextLines(CharSetCodePageList, path)) CharSetCodePageList.clear();
}

std::string CodePageToUtf8(int codePage, std::string_view bytes) {
  if (codePage == 65001) return std::string(bytes);
  // Byte-oriented pages stop at the first NUL; the wide forms are full of them.
  if (!IsWideCodePage(codePage)) bytes = bytes.substr(0, bytes.find('\0'));
  if (codePage == 0) codePage = 50220;
  if (IsPlainAscii(bytes) && cpconv::IsAsciiCompatible(codePage)) return std::string(bytes);
  std::string out;
  if (codePage == 50220) {
    cpconv::Decode(50220, jis::RepairIso2022JpBytes(bytes), out);
  } else if (!cpconv::Decode(codePage, bytes, out)) {
    return std::string();
  }
  return out;
}

std::string Utf8ToCodePage(int codePage, std::string_view text) {
  std::string valid;
  if (!IsValidUtf8(text)) {
    valid = Utf16ToUtf8(Utf8ToUtf16(text));
    text = valid;
  }
  if (IsPlainAscii(text) && cpconv::IsAsciiCompatible(codePage)) return std::string(text);
  std::string out;
  if (codePage == 932) {
    // Windows writes the JIS forms of these characters as their CP932 twins.
    std::u16string u = Utf8ToUtf16(text);
    for (char16_t& c : u) {
      switch (c) {
        case 0x301C: c = 0xFF5E; break;
        case 0x2016: c = 0x2225; break;
        case 0x2212: c = 0xFF0D; break;
        case 0x2014: c = 0x2015; break;
        case 0x00A2: c = 0xFFE0; break;
        case 0x00A3: c = 0xFFE1; break;
        case 0x00AC: c = 0xFFE2; break;
        case 0x00A5: c = u'\\'; break;
        case 0x203E: c = u'~'; break;
        default: break;
      }
    }
    if (!cpconv::Encode(932, Utf16ToUtf8(u), out)) return std::string();
    return out;
  }
  if (!cpconv::Encode(codePage, text, out)) return std::string();
  return out;
}

std::string Utf8ToIso2022Jp(std::string_view text) {
  std::u16string u = Utf8ToUtf16(text);
  for (char16_t& c : u) {
    if (c == 0x9DD7) c = 0x9D0E;
    else if (c == 0xFF0D) c = 0x2212;
    else if (c == 0xFF5E) c = 0x301C;
  }
  std::string out;
  size_t runStart = 0;
  auto flushRun = [&](size_t end) {
    if (end > runStart) jis::EncodeIso2022Jp(std::u16string_view(u).substr(runStart, end - runStart), 50220, out);
  };
  for (size_t i = 0; i < u.size(); ++i) {
    const char* code = nullptr;
    if (u[i] == 0x9AD9) code = "\x1B$B|b\x1B(B";
    else if (u[i] == 0xFA11) code = "\x1B$Byu\x1B(B";
    else if (u[i] == 0xFA1C) code = "\x1B$B{J\x1B(B";
    if (!code) continue;
    flushRun(i);
    out += code;
    runStart = i + 1;
  }
  flushRun(u.size());
  return out;
}

std::string ConvertCharsetToUtf8(std::string_view charset, std::string_view bytes) {
  int codePage = ListCodePage(charset, true);
  if (codePage <= 0) {
    codePage = LookUp(kMailAliases, std::size(kMailAliases), Trim(charset));
    if (codePage == 65001) return std::string(bytes);
    if (codePage == 0) codePage = 50220;
  }
  return CodePageToUtf8(codePage, bytes);
}

int CharsetToCodePage(std::string_view name) {
  name = Trim(name);
  if (int cp = LookUp(kCodePageNames, std::size(kCodePageNames), name)) return cp;
  return ListCodePage(name, false);
}

}  // namespace brevilo
