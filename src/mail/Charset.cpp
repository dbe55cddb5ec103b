/*
 * Maps charset labels found in mail to code-page numbers and converts text between those code
 * pages and UTF-8. A label is resolved through a short fixed name list, the active decoding
 * context's configurable charset table and a long list of mail aliases, and the lookup and
 * decoding paths check these in different orders. Decoding appends to the caller's string: code
 * page 65001 passes through unchanged, plain ASCII is copied directly on ASCII-compatible pages,
 * and ISO-2022-JP bytes are repaired first. Unknown labels fall back to ISO-2022-JP. Encoding goes
 * the other way through the same converter, with character substitutions for code page 932 and
 * ISO-2022-JP output.
 */
#include "mail/Charset.h"

#include <initializer_list>

#include "mail/CodePage.h"
#include "mail/HeaderAccess.h"
#include "mail/Iso2022Jp.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace cpconv = codepage;

namespace {

// A row of labels sharing one code page; LookUp tries rows in table order, so the first row that
// lists a label decides.
struct TAlias {
  std::initializer_list<const char*> names;
  int codePage;  // 65001: bytes returned unchanged
};

// Consulted when the configurable table gives nothing while decoding, and last by
// CharsetToCodePage; a label missing here maps to 0.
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
    // Further labels seen in mail: the rest of the WHATWG encoding list and
    // the usual spellings of the Japanese charsets. They come after the rows
    // above, so a name listed there keeps its code page.
    {{"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8", "x-utf8", "utf_8"}, 65001},
    {{"csiso2022jp", "iso2022-jp", "iso-2022jp", "iso_2022_jp"}, 50220},
    {{"Windows-31J", "CP932", "MS932", "IBM-943", "windows-932", "x-ms-cp932", "sjis", "s-jis",
      "csShiftJIS", "x-shift-jis", "x-shift_jis", "shift_jis-ms", "sjis-win", "sjis-open"},
     932},
    {{"cseucpkdfmtjapanese", "x-eucjp", "euc-jp-ms", "eucjp-ms", "eucjp-win", "eucjp-open", "ujis", "x-euc-jp-ms"},
     20932},
    {{"x-mac-roman", "mac", "macintosh", "csmacintosh"}, 10000},
    {{"x-mac-cyrillic", "x-mac-ukrainian"}, 10007},
    {{"866", "cp866", "csibm866", "ibm866"}, 866},
    {{"iso_8859-2", "iso88592", "iso_8859-2:1987"}, 28592},
    {{"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
      "latin3"},
     28593},
    {{"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
      "latin4"},
     28594},
    {{"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"},
     28595},
    {{"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
      "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"},
     28596},
    {{"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
      "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"},
     28597},
    {{"csiso88598e", "csisolatinhebrew", "iso-8859-8-e", "iso8859-8", "iso88598", "iso_8859-8:1988", "visual"},
     1255},  // as "iso-8859-8" above
    {{"csiso88598i", "iso-8859-8-i", "logical"}, 38598},
    {{"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}, 28600},
    {{"iso-8859-13", "iso8859-13", "iso885913"}, 28603},
    {{"iso-8859-14", "iso8859-14", "iso885914"}, 28604},
    {{"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}, 28605},
    {{"iso-8859-16"}, 28606},
    {{"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}, 20866},
    {{"koi8-ru", "koi8-u"}, 21866},
    {{"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620"}, 874},
    {{"cp1250"}, 1250},
    {{"cp1251"}, 1251},
    {{"ansi_x3.4-1968", "cp1252", "csisolatin1", "iso-ir-100", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",
      "x-cp1252"},
     1252},
    {{"cp1253", "x-cp1253"}, 1253},
    {{"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
      "iso_8859-9:1989", "l5", "latin5", "x-cp1254"},
     1254},
    {{"cp1255", "x-cp1255"}, 1255},
    {{"cp1256", "x-cp1256"}, 1256},
    {{"cp1257", "x-cp1257"}, 1257},
    {{"cp1258", "x-cp1258"}, 1258},
    {{"csiso58gb231280", "gb_2312", "gb_2312-80", "x-gbk", "cp936"}, 936},
    {{"big5-hkscs", "cn-big5", "cp950"}, 950},
    {{"iso-ir-149", "ks_c_5601-1987", "ks_c_5601-1989", "ksc_5601", "cp949", "uhc"}, 949},
    {{"utf-16", "utf-16le", "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff"}, 1200},
    {{"utf-16be", "unicodefffe"}, 1201},
};

// Checked before the configurable table in CharsetToCodePage, so the table cannot remap these
// labels, while decoding through AppendCharsetAsUtf8 never looks at this list. Some rows differ
// from the mail list: GB18030 is 54936 here but 936 there, and THAI maps to 950 here.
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

// Linear, case-insensitive scan of every label in every row; 0 when no row matches, which callers
// read as unknown.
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

// Pages whose characters contain zero bytes, so they are spared the cut at the first NUL; 1200 and
// 1201 are what utf-16 and utf-16be map to in the mail list.
bool IsWideCodePage(int codePage) {
  return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001;
}

}  // namespace

void AppendCodePageAsUtf8(std::string& out, int codePage, std::string_view bytes) {
  // 65001 bytes are appended without validation and without the NUL cut.
  if (codePage == 65001) {
    out += bytes;
    return;
  }
  // Byte-oriented pages stop at the first NUL; the wide forms are full of them.
  if (!IsWideCodePage(codePage)) bytes = bytes.substr(0, bytes.find('\0'));
  // The zero check comes after the NUL cut, so an unknown page is decoded as ISO-2022-JP.
  if (codePage == 0) codePage = 50220;
  // Text with no high bytes and no escape or shift bytes is copied as it stands when the converter
  // reports the page as ASCII-compatible.
  if (IsPlainAscii(bytes) && cpconv::IsAsciiCompatible(codePage)) {
    out += bytes;
    return;
  }
  // ISO-2022-JP bytes pass through RepairIso2022JpBytes before decoding; the buffer is reused by
  // later calls on the same thread, so its capacity is kept between header words.
  if (codePage == 50220) {
    // Header loads decode ISO-2022-JP words one after another: one repair buffer per thread.
    thread_local std::string repaired;
    jis::RepairIso2022JpBytes(bytes, repaired);
    cpconv::Decode(50220, repaired, out);
    return;
  }
  // A failed decode is undone by cutting out back to its length before the call, so "Re: " stays
  // "Re: " and nothing from these bytes is added.
  const size_t before = out.size();
  if (!cpconv::Decode(codePage, bytes, out)) out.resize(before);
}

std::string CodePageToUtf8(int codePage, std::string_view bytes) {
  std::string out;
  AppendCodePageAsUtf8(out, codePage, bytes);
  return out;
}

std::string Utf8ToCodePage(int codePage, std::string_view text) {
  std::string valid;
  // Invalid UTF-8 is first sent through a UTF-16 round trip so the encoder sees only the helpers'
  // output; valid input is used as it is, without a copy.
  if (!IsValidUtf8(text)) {
    valid = Utf16ToUtf8(Utf8ToUtf16(text));
    text = valid;
  }
  if (IsPlainAscii(text) && cpconv::IsAsciiCompatible(codePage)) return std::string(text);
  std::string out;
  if (codePage == 932) {
    // Windows writes the JIS forms of these characters as their CP932 twins.
    std::u16string u = Utf8ToUtf16(text);
    // Only these code points are swapped, and only for page 932; every other character reaches
    // Encode unchanged.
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
    // Any encoder failure gives an empty string, so an empty result means either empty input or a
    // failed conversion.
    if (!cpconv::Encode(932, Utf16ToUtf8(u), out)) return std::string();
    return out;
  }
  if (!cpconv::Encode(codePage, text, out)) return std::string();
  return out;
}

std::string Utf8ToIso2022Jp(std::string_view text) {
  std::u16string u = Utf8ToUtf16(text);
  // Three code points are swapped for alternatives before encoding; the checks compare single
  // UTF-16 units, so only BMP characters can match.
  for (char16_t& c : u) {
    if (c == 0x9DD7) c = 0x9D0E;
    else if (c == 0xFF0D) c = 0x2212;
    else if (c == 0xFF5E) c = 0x301C;
  }
  std::string out;
  size_t runStart = 0;
  // Encodes the pending run u[runStart, end) with page 50220; an empty run adds nothing.
  auto flushRun = [&](size_t end) {
    if (end > runStart) jis::EncodeIso2022Jp(std::u16string_view(u).substr(runStart, end - runStart), 50220, out);
  };
  for (size_t i = 0; i < u.size(); ++i) {
    const char* code = nullptr;
    // These three characters bypass the encoder: the text before them is flushed, a fixed byte
    // sequence is appended, and the next run starts after the character. For a, X, b with X one of
    // them at index 1, the run "a" is encoded, X's bytes follow, and the final flush encodes "b".
    if (u[i] == 0x9AD9) code = "\x1B$B|b\x1B(B";
    else if (u[i] == 0xFA11) code = "\x1B$Byu\x1B(B";
    else if (u[i] == 0xFA1C) code = "\x1B$B{J\x1B(B";
    if (!code) continue;
    flushRun(i);
    out += code;
    runStart = i + 1;
  }
  // The final flush writes whatever follows the last special character, or the whole text when
  // there was none.
  flushRun(u.size());
  return out;
}

void AppendCharsetAsUtf8(std::string& out, std::string_view charset, std::string_view bytes) {
  // Uses the charset table of the active decoding context.
  AppendCharsetAsUtf8(out, charset, bytes, ActiveDecodingContext().Charsets);
}

void AppendCharsetAsUtf8(std::string& out, std::string_view charset, std::string_view bytes,
                         const TCharsetTable& table) {
  // The configurable table wins when it is not empty; a result of zero or less falls back to the
  // mail aliases, where 65001 is appended directly and an unknown label means ISO-2022-JP (50220).
  int codePage = table.Empty() ? 0 : table.FirstCodePage(charset);
  if (codePage <= 0) {
    codePage = LookUp(kMailAliases, std::size(kMailAliases), TrimView(charset));
    if (codePage == 65001) {
      out += bytes;
      return;
    }
    if (codePage == 0) codePage = 50220;
  }
  AppendCodePageAsUtf8(out, codePage, bytes);
}

std::string ConvertCharsetToUtf8(std::string_view charset, std::string_view bytes) {
  std::string out;
  AppendCharsetAsUtf8(out, charset, bytes);
  return out;
}

int CharsetToCodePage(std::string_view name) { return CharsetToCodePage(name, ActiveDecodingContext().Charsets); }

// The name is trimmed, then tried against the fixed names, the table's usable page and the mail
// aliases in that order; 0 means none of them knows it. For example, "Windows-31J" is not in the
// fixed list, so unless the table names it, the mail list gives 932.
int CharsetToCodePage(std::string_view name, const TCharsetTable& table) {
  name = TrimView(name);
  if (int cp = LookUp(kCodePageNames, std::size(kCodePageNames), name)) return cp;
  if (int cp = table.UsableCodePage(name)) return cp;
  // A label only the mail table knows (Windows-31J, iso-8859-1, ...) still names its page.
  return LookUp(kMailAliases, std::size(kMailAliases), name);
}

}  // namespace brevilo
