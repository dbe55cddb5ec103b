/*
 * Converts between UTF-8 and bytes of Windows code pages, using the kCodePages row found by number
 * to pick an engine: glibc iconv streams, ICU converters, the Japanese routines, or tables built
 * once from iconv, ICU or the Apple tables. Decode and Encode look the page up, fetch that
 * engine's per-thread converter or the shared table, and append to the caller's string. An unknown
 * page, or a converter that cannot be opened, gives false. Built tables are shared by all threads
 * behind a mutex; iconv descriptors and ICU converters are thread_local and are reset before each
 * use.
 */
#include "mail/CodePage.h"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "mail/Iso2022Jp.h"
#include "mail/MacCodePageTables.h"
#include "mail/Utf16.h"

namespace brevilo::codepage {
namespace {

// The engine that Decode, Encode, IsSupported and IsAsciiCompatible switch on; IconvSingle,
// IcuSingle, MacSingle and MacDouble are all served by a TTable.
enum class TKind {
  Utf8,
  Iconv,        // streamed through iconv
  IconvSingle,  // single-byte, table built from iconv
  IcuSingle,    // single-byte, table built from ICU
  IcuStream,    // streamed through ICU
  Jis,          // 50220, 50221, 50222
  EucJp,        // 20932, 51932
  MacSingle,    // generated table
  MacDouble,    // iconv base plus generated differences
};

// One row per supported code page; which of the trailing fields are read depends on kind.
struct TCodePageInfo {
  int codePage;
  TKind kind;
  const char* name;  // iconv or ICU name; base page for MacDouble
  bool windowsHoles = false;  // bytes 80..9F undefined in the page decode to C1 controls, as Windows does
  // For MacSingle, the UTF-16 units for bytes 80..FF; bytes below 80 are taken as ASCII.
  const char16_t* macHigh = nullptr;
  // For MacDouble, entries laid over the iconv base page, counted by *macDiffCount.
  const TMacDbcsEntry* macDiff = nullptr;
  const size_t* macDiffCount = nullptr;
};

// Numbers not listed here make Find return null, so Decode and Encode return false for them. Rows
// sharing a name, such as 936 and 51936, share no converter, because every cache is keyed by code
// page number.
const TCodePageInfo kCodePages[] = {
    {65001, TKind::Utf8, "UTF-8"},
    {65000, TKind::Iconv, "UTF-7"},
    {1200, TKind::Iconv, "UTF-16LE"},
    {1201, TKind::Iconv, "UTF-16BE"},
    {12000, TKind::Iconv, "UTF-32LE"},
    {12001, TKind::Iconv, "UTF-32BE"},
    {50220, TKind::Jis, ""},
    {50221, TKind::Jis, ""},
    {50222, TKind::Jis, ""},
    {50225, TKind::Iconv, "ISO-2022-KR"},
    {52936, TKind::IcuStream, "HZ"},
    {932, TKind::Iconv, "CP932"},
    {20932, TKind::EucJp, ""},
    {51932, TKind::EucJp, ""},
    {10001, TKind::MacDouble, "CP932", false, nullptr, kMacJapaneseDiff, &kMacJapaneseDiffCount},
    {936, TKind::Iconv, "CP936"},
    {51936, TKind::Iconv, "CP936"},
    {20936, TKind::Iconv, "GB2312"},
    {54936, TKind::Iconv, "GB18030"},
    {10008, TKind::MacDouble, "EUC-CN", false, nullptr, kMacChineseSimpDiff, &kMacChineseSimpDiffCount},
    {950, TKind::Iconv, "CP950"},
    {51950, TKind::Iconv, "CP950"},
    {10002, TKind::MacDouble, "CP950", false, nullptr, kMacChineseTradDiff, &kMacChineseTradDiffCount},
    {949, TKind::Iconv, "CP949"},
    {20949, TKind::Iconv, "EUC-KR"},
    {51949, TKind::Iconv, "EUC-KR"},
    {1361, TKind::Iconv, "JOHAB"},
    {10003, TKind::MacDouble, "CP949", false, nullptr, kMacKoreanDiff, &kMacKoreanDiffCount},
    {1250, TKind::IconvSingle, "CP1250", true},
    {1251, TKind::IconvSingle, "CP1251", true},
    {1252, TKind::IconvSingle, "CP1252", true},
    {1253, TKind::IconvSingle, "CP1253", true},
    {1254, TKind::IconvSingle, "CP1254", true},
    {1255, TKind::Iconv, "CP1255"},  // like 1258, iconv treats it as combining
    {1256, TKind::IconvSingle, "CP1256", true},
    {1257, TKind::IconvSingle, "CP1257", true},
    {1258, TKind::Iconv, "CP1258"},  // combines base letters with tone marks: not a plain table
    {874, TKind::IconvSingle, "WINDOWS-874", true},
    {28591, TKind::IconvSingle, "ISO-8859-1"},
    {28592, TKind::IconvSingle, "ISO-8859-2"},
    {28593, TKind::IconvSingle, "ISO-8859-3"},
    {28594, TKind::IconvSingle, "ISO-8859-4"},
    {28595, TKind::IconvSingle, "ISO-8859-5"},
    {28596, TKind::IconvSingle, "ISO-8859-6"},
    {28597, TKind::IconvSingle, "ISO-8859-7"},
    {28598, TKind::IconvSingle, "ISO-8859-8"},
    {38598, TKind::IconvSingle, "ISO-8859-8"},
    {28599, TKind::IconvSingle, "ISO-8859-9"},
    {28600, TKind::IconvSingle, "ISO-8859-10"},  // the numbers Windows leaves free for these three
    {28603, TKind::IconvSingle, "ISO-8859-13"},
    {28604, TKind::IconvSingle, "ISO-8859-14"},
    {28605, TKind::IconvSingle, "ISO-8859-15"},
    {28606, TKind::IconvSingle, "ISO-8859-16"},
    {20127, TKind::IconvSingle, "ASCII"},
    {20866, TKind::IconvSingle, "KOI8-R"},
    {21866, TKind::IconvSingle, "KOI8-U"},
    {437, TKind::IconvSingle, "IBM437"},
    {720, TKind::IcuSingle, "ibm-720", true},
    {737, TKind::IconvSingle, "CP737"},
    {775, TKind::IconvSingle, "CP775"},
    {850, TKind::IconvSingle, "IBM850"},
    {852, TKind::IconvSingle, "IBM852"},
    {855, TKind::IconvSingle, "IBM855"},
    {857, TKind::IconvSingle, "IBM857"},
    {858, TKind::IconvSingle, "IBM858"},
    {860, TKind::IconvSingle, "IBM860"},
    {861, TKind::IconvSingle, "IBM861"},
    {862, TKind::IconvSingle, "IBM862"},
    {863, TKind::IconvSingle, "IBM863"},
    {864, TKind::IconvSingle, "IBM864"},
    {865, TKind::IconvSingle, "IBM865"},
    {866, TKind::IconvSingle, "IBM866"},
    {869, TKind::IconvSingle, "IBM869"},
    {37, TKind::IconvSingle, "IBM037"},
    {500, TKind::IconvSingle, "IBM500"},
    {875, TKind::IconvSingle, "IBM875"},
    {1026, TKind::IconvSingle, "IBM1026"},
    {1047, TKind::IconvSingle, "IBM1047"},
    {20838, TKind::IcuSingle, "ibm-838"},
    {10000, TKind::IconvSingle, "MACINTOSH"},
    {10004, TKind::MacSingle, "", false, kMacArabicHigh},
    {10005, TKind::MacSingle, "", false, kMacHebrewHigh},
    {10006, TKind::IcuSingle, "x-mac-greek"},
    {10007, TKind::IconvSingle, "CP10007"},
    {10010, TKind::MacSingle, "", false, kMacRomanianHigh},
    {10017, TKind::IconvSingle, "MAC-UK"},
    {10021, TKind::MacSingle, "", false, kMacThaiHigh},
    {10029, TKind::IconvSingle, "MAC-CENTRALEUROPE"},
    {10079, TKind::IconvSingle, "MAC-IS"},
    {10081, TKind::IcuSingle, "x-mac-turkish"},
    {10082, TKind::MacSingle, "", false, kMacCroatianHigh},
    {57002, TKind::IcuStream, "ISCII,version=0"},  // Devanagari
    {57003, TKind::IcuStream, "ISCII,version=1"},  // Bengali
    {57004, TKind::IcuStream, "ISCII,version=5"},  // Tamil
    {57005, TKind::IcuStream, "ISCII,version=6"},  // Telugu
    {57006, TKind::IcuStream, "ISCII,version=1"},  // Assamese (Bengali script)
    {57007, TKind::IcuStream, "ISCII,version=4"},  // Oriya
    {57008, TKind::IcuStream, "ISCII,version=7"},  // Kannada
    {57009, TKind::IcuStream, "ISCII,version=8"},  // Malayalam
    {57010, TKind::IcuStream, "ISCII,version=3"},  // Gujarati
    {57011, TKind::IcuStream, "ISCII,version=2"},  // Punjabi (Gurmukhi)
};

// Builds the number-to-row index on the first call, under C++'s thread-safe static initialization;
// if a number appeared twice, emplace would keep the first row.
const TCodePageInfo* Find(int codePage) {
  static const std::unordered_map<int, const TCodePageInfo*> index = [] {
    std::unordered_map<int, const TCodePageInfo*> m;
    for (const auto& info : kCodePages) m.emplace(info.codePage, &info);
    return m;
  }();
  auto it = index.find(codePage);
  return it == index.end() ? nullptr : it->second;
}

// kInvalid is what undecodable bytes become; kLeadByte is U+FFFF, a noncharacter, used in
// TTable::single only to mark a byte that begins a two-byte code.
constexpr char16_t kInvalid = 0xFFFD;
constexpr char16_t kLeadByte = 0xFFFF;

// Single bytes Windows gives a character that iconv's page leaves undefined.
struct TExtraByte {
  unsigned char byte;
  char16_t unit;
};
// Used in both directions: IconvDecode turns these bytes into their unit when iconv rejects them,
// and IconvEncode writes the byte for that unit.
constexpr TExtraByte kCp932Extras[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

// Only 932 has extras; every other page gets an empty span, which makes the extra lookups in
// IconvDecode and IconvEncode do nothing.
std::span<const TExtraByte> ExtraBytesOf(int codePage) {
  if (codePage == 932) return kCp932Extras;
  return {};
}

// Length of the valid UTF-8 sequence starting with lead byte b.
size_t Utf8Length(unsigned char b) {
  // Only the lead byte is read, so the result is right only for valid UTF-8 input; IconvEncode
  // caps it at the bytes left.
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// ---- Table-driven pages (single-byte, and Apple double-byte) ----

struct TTable {
  // Indexed by byte value; holds the unit, kInvalid, or kLeadByte, which only MacDouble sets.
  char16_t single[256];                              // kInvalid, or kLeadByte
  // Filled with 65536 entries only for MacDouble and empty otherwise; TableDecode reads it only
  // after a kLeadByte, so other pages never index it.
  std::vector<char16_t> pairs;                       // lead << 8 | trail; 0 = invalid
  // Holds the full unit sequence; pairs still stores the first unit, so a nonzero pair is what
  // marks the code valid.
  std::unordered_map<uint16_t, std::u16string> multi;  // codes that decode to several units
  // Unit to code, built by FinishTable; a code above FF is written as two bytes, lead first.
  std::unordered_map<char16_t, uint16_t> reverse;
  bool asciiCompatible = true;
  std::string defaultChar = "?";
};

// One character of an iconv page, 0 when the bytes are not exactly one BMP character.
char16_t IconvOne(iconv_t cd, const char* bytes, size_t n) {
  // Resets the shift state so each probe starts clean, since one descriptor is reused for every
  // byte and pair.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[8];
  char* in = const_cast<char*>(bytes);
  char* o = out;
  size_t inLeft = n, outLeft = sizeof out;
  // Exactly two output bytes means one BMP unit in UTF-16LE; a surrogate pair would give four. A
  // byte that decodes to U+0000 also yields 0, which is why callers treat byte 0 separately.
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 || o - out != 2) return 0;
  return static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
}

char16_t IcuOne(UConverter* cnv, char byte) {
  // With the STOP callback that BuildTable sets, an undefined byte makes the call fail and the
  // result 0.
  ucnv_reset(cnv);
  UErrorCode err = U_ZERO_ERROR;
  UChar buf[4];
  int32_t n = ucnv_toUChars(cnv, buf, 4, &byte, 1, &err);
  return (U_SUCCESS(err) && n == 1) ? static_cast<char16_t>(buf[0]) : 0;
}

void FinishTable(TTable& t) {
  // Any byte below 80 not mapped to itself, including one left kInvalid, clears asciiCompatible.
  for (int b = 0; b < 0x80; ++b)
    if (t.single[b] != b) t.asciiCompatible = false;
  // Bytes are visited from 00 up and an existing unit is not replaced, so when several bytes
  // decode to the same unit the lowest byte wins; pairs are added afterwards, so single bytes win
  // over them.
  for (int b = 0; b < 256; ++b)
    if (t.single[b] != kInvalid && t.single[b] != kLeadByte && !t.reverse.count(t.single[b]))
      t.reverse.emplace(t.single[b], static_cast<uint16_t>(b));
  for (size_t code = 0; code < t.pairs.size(); ++code)
    if (t.pairs[code] && !t.reverse.count(t.pairs[code])) t.reverse.emplace(t.pairs[code], static_cast<uint16_t>(code));
  // '?' becomes the default only when the page has it as a single byte; otherwise defaultChar
  // stays the literal "?".
  auto q = t.reverse.find(u'?');
  if (q != t.reverse.end() && q->second < 0x100) t.defaultChar = std::string(1, static_cast<char>(q->second));
}

// Returns null when the converter cannot be opened or the kind is not table-driven; TableFor
// caches that null.
std::unique_ptr<TTable> BuildTable(const TCodePageInfo& info) {
  auto t = std::make_unique<TTable>();
  // Every byte starts undefined; each case overwrites only the bytes it can map.
  for (int b = 0; b < 256; ++b) t->single[b] = kInvalid;
  switch (info.kind) {
    case TKind::IconvSingle: {
      iconv_t cd = iconv_open("UTF-16LE", info.name);
      if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
      for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // A 0 result is ambiguous: for byte 0 it is U+0000, so that byte is set explicitly; other
        // undecodable bytes stay kInvalid unless they fall in the Windows hole range.
        if (char16_t u = IconvOne(cd, &c, 1)) t->single[b] = u;
        else if (b == 0) t->single[b] = 0;
        else if (info.windowsHoles && b >= 0x80 && b <= 0x9F) t->single[b] = static_cast<char16_t>(b);
      }
      iconv_close(cd);
      break;
    }
    case TKind::IcuSingle: {
      UErrorCode err = U_ZERO_ERROR;
      UConverter* cnv = ucnv_open(info.name, &err);
      if (U_FAILURE(err)) return nullptr;
      ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      for (int b = 0; b < 256; ++b) {
        // Same rule as the iconv case: a 0 result is kept only for byte 0.
        if (char16_t u = IcuOne(cnv, static_cast<char>(b)); u || b == 0) t->single[b] = u;
        else if (info.windowsHoles && b >= 0x80 && b <= 0x9F) t->single[b] = static_cast<char16_t>(b);
      }
      ucnv_close(cnv);
      // ICU's IBM PC pages rotate 1A, 1C and 7F (IBM's control-graphics order);
      // the Windows pages keep these control bytes as they are.
      if (t->single[0x1A] == 0x1C && t->single[0x1C] == 0x7F && t->single[0x7F] == 0x1A)
        for (int b : {0x1A, 0x1C, 0x7F}) t->single[b] = static_cast<char16_t>(b);
      break;
    }
    case TKind::MacSingle:
      for (int b = 0; b < 0x80; ++b) t->single[b] = static_cast<char16_t>(b);
      // Reads 128 entries from macHigh, which must hold that many.
      for (int b = 0x80; b < 256; ++b) t->single[b] = info.macHigh[b - 0x80];
      break;
    case TKind::MacDouble: {
      iconv_t cd = iconv_open("UTF-16LE", info.name);
      if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
      // One zero per possible lead<<8|trail code; zero marks an invalid pair.
      t->pairs.assign(0x10000, 0);
      for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (char16_t u = IconvOne(cd, &c, 1); u || b == 0) {
          t->single[b] = u;
          continue;
        }
        // Undecodable bytes below 81 stay kInvalid rather than becoming lead bytes.
        if (b < 0x81) continue;
        t->single[b] = kLeadByte;
        // Only trails 40..FE are probed, so other trails after this lead decode as invalid.
        // Example: lead 82 with trail A0 probes iconv with bytes 82 A0 and stores the unit at
        // pairs[0x82A0].
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
          const char pair[2] = {c, static_cast<char>(trail)};
          t->pairs[(b << 8) | trail] = IconvOne(cd, pair, 2);
        }
      }
      iconv_close(cd);
      // The Apple differences are applied after the iconv base, so they override it.
      for (size_t i = 0; i < *info.macDiffCount; ++i) {
        const TMacDbcsEntry& e = info.macDiff[i];
        std::u16string units(e.units, e.length);
        if (e.code < 0x100) {
          t->single[e.code] = units[0];
        } else {
          // A diff whose lead byte the base left undefined turns that byte into a lead byte; a
          // lead that already decodes as a character keeps that meaning, and TableDecode never
          // reaches its pair.
          if (t->single[e.code >> 8] == kInvalid) t->single[e.code >> 8] = kLeadByte;
          t->pairs[e.code] = units[0];
          if (units.size() > 1) t->multi.emplace(e.code, units);
        }
      }
      break;
    }
    default:
      return nullptr;
  }
  FinishTable(*t);
  return t;
}

// Tables are built once per process and never freed; each thread keeps its own index.
const TTable* TableFor(const TCodePageInfo& info) {
  // The per-thread map lets later lookups skip the mutex; it holds the same pointers as the shared
  // map, which stay valid because its unique_ptrs are never erased.
  thread_local std::unordered_map<int, const TTable*> local;
  auto hit = local.find(info.codePage);
  if (hit != local.end()) return hit->second;
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<TTable>> tables;
  const TTable* table;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tables.find(info.codePage);
    // The build runs under the lock, and a failed build stores null, so a page whose converter
    // cannot be opened is never retried.
    if (it == tables.end()) it = tables.emplace(info.codePage, BuildTable(info)).first;
    table = it->second.get();
  }
  local.emplace(info.codePage, table);
  return table;
}

void TableDecode(const TTable& t, std::string_view bytes, std::string& out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    char16_t u = t.single[b];
    if (u == kLeadByte) {
      // A lead byte at the end of input, or followed by a trail with no pair, falls through to
      // kInvalid and consumes only itself. Example: bytes 81 41 with pairs[0x8141] zero give
      // U+FFFD then 'A'.
      if (i + 1 < bytes.size()) {
        const uint16_t code = static_cast<uint16_t>((b << 8) | static_cast<unsigned char>(bytes[i + 1]));
        if (char16_t p = t.pairs[code]) {
          ++i;
          if (!t.multi.empty()) {
            auto m = t.multi.find(code);
            if (m != t.multi.end()) {
              out += Utf16ToUtf8(m->second);
              continue;
            }
          }
          AppendUtf8(out, p);
          continue;
        }
      }
      u = kInvalid;
    }
    AppendUtf8(out, u);
  }
}

void TableEncode(const TTable& t, std::string_view utf8, std::string& out) {
  std::u16string text = Utf8ToUtf16(utf8);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A surrogate pair consumes both units and writes one default character; a lone surrogate also
    // gets the default, because the range test below sends every surrogate to the not-found
    // branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) ++i;  // outside the BMP: never in these pages
    auto it = (c >= 0xD800 && c <= 0xDFFF) ? t.reverse.end() : t.reverse.find(c);
    if (it == t.reverse.end()) {
      out += t.defaultChar;
    } else if (it->second > 0xFF) {
      out.push_back(static_cast<char>(it->second >> 8));
      out.push_back(static_cast<char>(it->second & 0xFF));
    } else {
      out.push_back(static_cast<char>(it->second));
    }
  }
}

// ---- Streamed iconv pages, one descriptor per page and direction per thread ----

struct TIconvCache {
  // Failed iconv_open results are stored as (iconv_t)-1 too, so the destructor closes only real
  // descriptors and callers must test for -1.
  std::unordered_map<int, iconv_t> decoders, encoders;
  ~TIconvCache() {
    for (auto& [cp, cd] : decoders)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    for (auto& [cp, cd] : encoders)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

iconv_t IconvFor(const TCodePageInfo& info, bool encode) {
  // thread_local, so a descriptor, which carries conversion state, is never used by two threads at
  // once; all are closed when the thread exits.
  thread_local TIconvCache cache;
  auto& map = encode ? cache.encoders : cache.decoders;
  auto it = map.find(info.codePage);
  if (it == map.end())
    it = map.emplace(info.codePage, encode ? iconv_open(info.name, "UTF-8") : iconv_open("UTF-8", info.name)).first;
  return it->second;
}

// Writes the return to the initial shift state (UTF-7, ISO-2022-KR).
void IconvFlush(iconv_t cd, std::string& out) {
  char buf[16];
  char* o = buf;
  size_t left = sizeof buf;
  // With a null input, iconv writes whatever returns to the initial state into buf.
  iconv(cd, nullptr, nullptr, &o, &left);
  out.append(buf, o - buf);
}

void IconvDecode(iconv_t cd, std::string_view bytes, std::string& out, std::span<const TExtraByte> extras) {
  // Clears shift state left by an earlier call on this cached descriptor.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t pos = out.size();
  // A first guess of two output bytes per input byte plus slack; E2BIG below doubles it, so the
  // guess only decides how often it grows.
  out.resize(pos + bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    // Recomputed each pass because resize may move the string's buffer.
    char* o = out.data() + pos;
    size_t outLeft = out.size() - pos;
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    pos = o - out.data();
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // Invalid or truncated sequence: one replacement character (or the page's
    // extra single byte), then go on.
    char16_t unit = kInvalid;
    // The last matching extra wins; with no extras the unit stays U+FFFD. Example for 932: a
    // rejected byte A0 appends the unit listed for it instead of U+FFFD.
    for (const TExtraByte& e : extras)
      if (static_cast<unsigned char>(*in) == e.byte) unit = e.unit;
    // Drops the unused tail before appending, then regrows the buffer for the input that remains.
    out.resize(pos);
    AppendUtf8(out, unit);
    pos = out.size();
    out.resize(pos + inLeft * 2 + 16);
    // Skips exactly one byte, so a bad byte inside a multibyte sequence costs one replacement and
    // decoding resumes at the next byte.
    ++in;
    --inLeft;
  }
  // Trims to what was written before the flush appends any held-back output.
  out.resize(pos);
  IconvFlush(cd, out);  // CP1258 holds back a letter that a tone mark might follow
}

void IconvEncode(iconv_t cd, std::string_view utf8, std::string& out, std::span<const TExtraByte> extras) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    size_t outLeft = sizeof buf;
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    // Output written before iconv stopped is kept, whether it stopped for a full chunk or a bad
    // character.
    out.append(buf, o - buf);
    if (r != static_cast<size_t>(-1)) break;
    // The full chunk is already appended, so iconv is simply called again from where it stopped.
    if (errno == E2BIG) continue;
    // A character the page cannot hold: the default character, written in the initial state.
    IconvFlush(cd, out);
    // Skips the whole UTF-8 sequence of the unmappable character. Example: é is C3 A9, so skip is
    // 2 and a single '?' replaces it.
    size_t skip = std::min(inLeft, Utf8Length(static_cast<unsigned char>(*in)));
    char extra = '?';
    // Every unit in kCp932Extras is U+0080 or above and takes at least two UTF-8 bytes, so
    // one-byte sequences skip the lookup.
    if (!extras.empty() && skip >= 2) {
      const std::u16string unit = Utf8ToUtf16(std::string_view(in, skip));
      for (const TExtraByte& e : extras)
        if (unit.size() == 1 && unit[0] == e.unit) extra = static_cast<char>(e.byte);
    }
    out.push_back(extra);
    in += skip;
    inLeft -= skip;
  }
  // Ends the output in the initial shift state, so the bytes of each call stand alone.
  IconvFlush(cd, out);
}

// ---- Streamed ICU pages ----

struct TIcuCache {
  // A null entry records a converter that failed to open.
  std::unordered_map<int, UConverter*> converters;
  ~TIcuCache() {
    for (auto& [cp, cnv] : converters)
      if (cnv) ucnv_close(cnv);
  }
};

UConverter* IcuFor(const TCodePageInfo& info) {
  // thread_local as with iconv, since ICU converters keep state between calls.
  thread_local TIcuCache cache;
  auto it = cache.converters.find(info.codePage);
  if (it == cache.converters.end()) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(info.name, &err);
    if (U_FAILURE(err)) cnv = nullptr;
    if (cnv) {
      // '?' is the substitute when encoding a character the page lacks; the callback makes
      // decoding substitute rather than stop at bad bytes.
      ucnv_setSubstChars(cnv, "?", 1, &err);
      ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
    }
    it = cache.converters.emplace(info.codePage, cnv).first;
  }
  return it->second;
}

bool IcuDecode(UConverter* cnv, std::string_view bytes, std::string& out) {
  ucnv_reset(cnv);
  std::u16string text(bytes.size() * 2 + 16, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  // On overflow ucnv_toUChars returns the length it needed, so the buffer is sized to that and the
  // whole input is converted again from a reset state.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    text.resize(n);
    err = U_ZERO_ERROR;
    ucnv_reset(cnv);
    n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  // Output that fills the buffer exactly has no terminator; ICU reports that as a warning,
  // accepted here.
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return false;
  text.resize(n);
  out += Utf16ToUtf8(text);
  return true;
}

bool IcuEncode(UConverter* cnv, std::string_view utf8, std::string& out) {
  ucnv_reset(cnv);
  std::u16string text = Utf8ToUtf16(utf8);
  // Four bytes per UTF-16 unit plus slack is the only buffer tried; any failure, overflow
  // included, returns false with nothing appended.
  std::string bytes(text.size() * 4 + 16, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(cnv, bytes.data(), static_cast<int32_t>(bytes.size()),
                              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return false;
  out.append(bytes.data(), n);
  return true;
}

}  // namespace

// For iconv, ICU and table pages this opens or builds the converter as a side effect, and that
// result is cached for later conversions.
bool IsSupported(int codePage) {
  const TCodePageInfo* info = Find(codePage);
  if (!info) return false;
  switch (info->kind) {
    case TKind::Utf8:
    case TKind::Jis:
    case TKind::EucJp:
    case TKind::MacSingle:
      return true;
    case TKind::Iconv:
      return IconvFor(*info, false) != reinterpret_cast<iconv_t>(-1);
    case TKind::IcuStream:
      return IcuFor(*info) != nullptr;
    default:
      // IconvSingle, IcuSingle and MacDouble, which need a built table.
      return TableFor(*info) != nullptr;
  }
}

bool IsAsciiCompatible(int codePage) {
  const TCodePageInfo* info = Find(codePage);
  if (!info) return false;
  switch (info->kind) {
    // Every other streamed iconv page, the CJK ones and ISO-2022-KR included, is reported
    // compatible.
    case TKind::Iconv:
      // UTF-7 gives '+' a meaning; the wide forms are not byte-oriented.
      return codePage != 65000 && codePage != 1200 && codePage != 1201 && codePage != 12000 && codePage != 12001;
    case TKind::IconvSingle:
    // A built table answers from its check of all 128 low bytes.
    case TKind::IcuSingle: {
      const TTable* t = TableFor(*info);
      return t && t->asciiCompatible;
    }
    case TKind::IcuStream:
      return codePage != 52936;  // HZ: "~{" switches to GB2312
    // Utf8, Jis, EucJp, MacSingle and MacDouble are reported compatible without any check.
    default:
      return true;
  }
}

// Returns false only for an unknown page or an unavailable converter or table, and in each of
// those cases appends nothing.
bool Decode(int codePage, std::string_view bytes, std::string& out) {
  const TCodePageInfo* info = Find(codePage);
  if (!info) return false;
  switch (info->kind) {
    case TKind::Utf8:
      out.append(bytes);
      return true;
    case TKind::Jis:
      jis::DecodeIso2022Jp(bytes, out);
      return true;
    case TKind::EucJp:
      jis::DecodeEucJp(bytes, out);
      return true;
    case TKind::Iconv: {
      iconv_t cd = IconvFor(*info, false);
      if (cd == reinterpret_cast<iconv_t>(-1)) return false;
      IconvDecode(cd, bytes, out, ExtraBytesOf(codePage));
      return true;
    }
    case TKind::IcuStream: {
      UConverter* cnv = IcuFor(*info);
      // A null converter returns false without attempting to decode.
      return cnv && IcuDecode(cnv, bytes, out);
    }
    default: {
      const TTable* t = TableFor(*info);
      if (!t) return false;
      TableDecode(*t, bytes, out);
      return true;
    }
  }
}

bool Encode(int codePage, std::string_view utf8, std::string& out) {
  const TCodePageInfo* info = Find(codePage);
  if (!info) return false;
  switch (info->kind) {
    case TKind::Utf8:
      out.append(utf8);
      return true;
    case TKind::Jis:
      // The Jis encoder takes codePage because 50220, 50221 and 50222 share one kind.
      jis::EncodeIso2022Jp(Utf8ToUtf16(utf8), codePage, out);
      return true;
    case TKind::EucJp:
      jis::EncodeEucJp(Utf8ToUtf16(utf8), out);
      return true;
    case TKind::Iconv: {
      iconv_t cd = IconvFor(*info, true);
      if (cd == reinterpret_cast<iconv_t>(-1)) return false;
      IconvEncode(cd, utf8, out, ExtraBytesOf(codePage));
      return true;
    }
    case TKind::IcuStream: {
      UConverter* cnv = IcuFor(*info);
      return cnv && IcuEncode(cnv, utf8, out);
    }
    default: {
      const TTable* t = TableFor(*info);
      if (!t) return false;
      TableEncode(*t, utf8, out);
      return true;
    }
  }
}

}  // namespace brevilo::codepage
