/*
 * Exercises the charset layer, which turns bytes in a numbered code page into UTF-8 and back and
 * maps mail charset names to code pages. It also covers a user table of name=number lines that can
 * override or extend the built-in names. CodePageToUtf8 and Utf8ToCodePage do the conversions.
 * ConvertCharsetToUtf8 first resolves a name, asking the published decoding context before the
 * built-in aliases, and decodes as page 50220 when the name resolves to nothing. A context is
 * built by MakeDecodingContext or ReadDecodingContext and published process-wide by
 * PublishDecodingContext; a TDecodingScope pins one for the current thread until it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "mail/AtomicFile.h"
#include "mail/Charset.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

// Folder of paired encoded and UTF-8 sample texts from Python's test suite; one test skips without
// it, and another only adds its text when it is there.
const std::string kCjkDir = "/usr/lib/python3.11/test/cjkencodings/";

// Restores the built-in charset names around each test.
class CharsetTest : public ::testing::Test {
 protected:
  // Publishing null drops any user table so only built-in names remain. Doing it in TearDown as
  // well means a test that fails midway leaves no table behind for the next one.
  void SetUp() override { PublishDecodingContext(nullptr); }
  void TearDown() override { PublishDecodingContext(nullptr); }
};

// One decoding expectation: the raw bytes in codePage and the UTF-8 text they must decode to.
struct TDecodeCase {
  int codePage;
  std::string bytes;
  std::string text;
};

}  // namespace

// Spans single-byte, double-byte, escape-switched, base64-style and two- and four-byte-unit pages,
// each identified by its number alone.
TEST_F(CharsetTest, DecodesEachKindOfCodePage) {
  const TDecodeCase cases[] = {
      {1252, "caf\xE9 \x80", "café €"},
      {1252, "\x81\x8D", "\xC2\x81\xC2\x8D"},  // holes decode as C1 controls, as on Windows
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {1253, "\xE1\xE2\xE3", "αβγ"},
      {28592, "\xB1\xE6", "ąć"},
      {866, "\x8F\xE0\xA8", "При"},
      {720, "\x98\x99", "ءآ"},
      {720, "\x1A\x1C\x7F", "\x1A\x1C\x7F"},  // control bytes stay, as on Windows
      {932, "\x80\xA0\xFD\xFE\xFF", "\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},  // Windows' single bytes
      {28600, "\xA2", "Ē"},
      {28604, "\xA2", "ḃ"},
      {28606, "\xA2", "ą"},
      {737, "\x80\x98", "Αα"},
      {855, "\xA0\xA1", "аА"},
      {874, "\xA1", "ก"},
      {936, "\xD6\xD0\xCE\xC4", "中文"},
      {54936, "\x81\x30\x81\x30", "\xC2\x80"},
      {950, "\xA4\xA4\xA4\xE5", "中文"},
      {949, "\xC7\xD1\xB1\xDB", "한글"},
      {50225, "\x1B$)C\x0E\x47\x51\x31\x5B\x0F", "한글"},
      {65000, "+ZeVnLIqe-", "日本語"},
      {65000, "1 +- 1", "1 + 1"},
      {1200, std::string("A\0\xE5\x65", 4), "A日"},
      {1201, std::string("\0A", 2), "A"},
      {12000, std::string("A\0\0\0", 4), "A"},
      {10000, "\x8E", "é"},
      {10004, "\xC7", "ا"},
      {10007, "\x80", "А"},
      {20866, "\xF0", "П"},
      {875, "\xC1", "A"},
      {20838, "\xC1", "A"},
      {57002, "\xA4", "अ"},
      {52936, "~{VPND~}", "中文"},
  };
  // EXPECT rather than ASSERT, and the page number in the message, so every failing page shows up
  // in a single run.
  for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(c.codePage, c.bytes), c.text) << "code page " << c.codePage;
}

// Bad input does not end decoding early: an incomplete or invalid multibyte sequence becomes
// U+FFFD (EF BF BD) and decoding goes on, while a NUL byte ends the input even when more bytes
// follow it.
TEST_F(CharsetTest, InvalidInputBecomesReplacementAndStopsAtNul) {
  EXPECT_EQ(CodePageToUtf8(932, "a\x82"), "a\xEF\xBF\xBD");   // lead byte at the end
  // 0x81 is a lead byte whose next byte, a space, does not complete it, so it alone becomes U+FFFD
  // and the space survives; 0xFF still decodes to U+F8F3 as in the single-byte cases above.
  EXPECT_EQ(CodePageToUtf8(932, "\x81 b\xFF"), "\xEF\xBF\xBD b\uF8F3");
  // A complete pair decodes normally and the lone trailing lead byte is replaced.
  EXPECT_EQ(CodePageToUtf8(949, "\xC7\xD1\xC7"), "한\xEF\xBF\xBD");
  // Only "ab" before the NUL is converted; "cd" is dropped.
  EXPECT_EQ(CodePageToUtf8(1252, std::string("ab\0cd", 5)), "ab");
  // The NUL sits between two complete pairs, and the pair after it is dropped even though it is
  // valid.
  EXPECT_EQ(CodePageToUtf8(932, std::string("\x93\xFA\0\x96\x7B", 5)), "日");
  // UTF-8 is handed back as it is, invalid bytes included.
  EXPECT_EQ(CodePageToUtf8(65001, "\xFF\xFE"), "\xFF\xFE");
}

// An unknown page gives an empty string in both directions instead of passing the input through.
TEST_F(CharsetTest, UnsupportedCodePageGivesEmptyText) {
  EXPECT_EQ(CodePageToUtf8(12345, "abc"), "");
  EXPECT_EQ(Utf8ToCodePage(12345, "abc"), "");
  // The bytes are almost all ASCII, so the empty result comes from page 29001 itself, not from the
  // data.
  EXPECT_EQ(CodePageToUtf8(29001, "abc\xE9"), "");
}

// Every code page the program offers converts both ways.
TEST_F(CharsetTest, EveryListedCodePageRoundTripsText) {
  // The probe "Mail 42?" holds only characters every listed page must carry, so an empty or
  // changed result means the page is unsupported, not lossy.
  const int pages[] = {65001, 65000, 50220, 50221, 50222, 50225, 932, 20932, 10001, 936, 54936, 950, 949, 1250,
                       1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 28592, 720, 737, 775, 852, 855, 857, 862,
                       866, 874, 28596, 864, 10004, 57006, 28594, 57003, 10029, 51936, 10008, 20936, 51950, 10002,
                       10082, 28595, 10007, 20866, 57002, 28603, 863, 28597, 10006, 869, 875, 57010, 28598, 10005,
                       861, 57008, 1361, 20949, 51949, 10003, 57009, 865, 57007, 860, 57011, 10010, 57004, 57005,
                       10021, 20838, 28599, 10081, 10017, 20127, 28591, 10000, 1200, 1201, 12000, 12001};
  for (int cp : pages) {
    std::string bytes = Utf8ToCodePage(cp, "Mail 42?");
    // ASSERT stops at the first unsupported page, because decoding its empty output would only add
    // a second, misleading failure.
    ASSERT_FALSE(bytes.empty()) << "code page " << cp;
    EXPECT_EQ(CodePageToUtf8(cp, bytes), "Mail 42?") << "code page " << cp;
  }
}

TEST_F(CharsetTest, EncodesWithDefaultCharacterForWhatThePageLacks) {
  // 1252 has no code for 日, so the page's default character '?' stands in and the neighbours are
  // untouched.
  EXPECT_EQ(Utf8ToCodePage(1252, "a日b"), "a?b");
  EXPECT_EQ(Utf8ToCodePage(1251, "Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(Utf8ToCodePage(932, "日本"), "\x93\xFA\x96\x7B");
  // Both forms of the wave dash and the minus sign give the CP932 code.
  EXPECT_EQ(Utf8ToCodePage(932, "\u301C\uFF5E\u2212\uFF0D"), "\x81\x60\x81\x60\x81\x7C\x81\x7C");
  // A character outside the BMP gives one '?', not one per UTF-16 half or per UTF-8 byte.
  EXPECT_EQ(Utf8ToCodePage(932, "𠮷"), "?");
  // The reverse of the single-byte decodings in the first test: U+0080, U+F8F0 and U+F8F3 encode
  // back to 80, A0 and FF.
  EXPECT_EQ(Utf8ToCodePage(932, "\u0080\uF8F0\uF8F3"), "\x80\xA0\xFF");
  // The escape header is written once at the very start, even before leading ASCII. Bytes 0E and
  // 0F bracket each double-byte run, so 'b' follows a 0F.
  EXPECT_EQ(Utf8ToCodePage(50225, "a한b"), "\x1B$)Ca\x0E\x47\x51\x0F" "b");
  // Ω and 日 stay in the same shifted run as 한, so only one 0E/0F pair appears.
  EXPECT_EQ(Utf8ToCodePage(50225, "한Ω日"), "\x1B$)C\x0E\x47\x51\x25\x58\x6C\x6D\x0F");
  // A literal '+' is written as "+-", and the non-ASCII run is base64 between '+' and '-'.
  EXPECT_EQ(Utf8ToCodePage(65000, "a+日"), "a+-+ZeU-");
  // Invalid UTF-8 is replaced before encoding.
  EXPECT_EQ(Utf8ToCodePage(1252, "a\xFF"), "a?");
  // Two-byte little-endian units, with no byte-order mark in front.
  EXPECT_EQ(Utf8ToCodePage(1200, "A"), std::string("A\0", 2));
}

// The fixture leaves no user table, so each name resolves through the built-in aliases alone;
// names match without regard to case, as "Shift_Jis" and "KOREAN" show.
TEST_F(CharsetTest, BuiltInAliasesDecideByName) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-8", "\xE6\x97\xA5\xFF", "\xE6\x97\xA5\xFF"},  // unchanged, not validated
      {"utf8", "abc", "abc"},
      {"Shift_Jis", "\x93\xFA", "日"},
      {"X-SJIS", "\x93\xFA", "日"},
      {"ISO-2022-JP", "\x1B$BF|\x1B(B", "日"},
      {"euc-jp", "\xC6\xFC", "日"},
      {"x-mac-japanese", "\x93\xFA", "日"},
      {"GB18030", "\x80", "€"},          // through 936, where 80 is the euro sign
      {"iso-8859-1", "\x80\xE9", "€é"},  // through 1252
      {"KOREAN", "\xC7\xD1", "한"},
      {"iso-8859-8", "\xE0", "א"},
      {"Vietnamese", "a", "a"},
      {"utf-7", "+ZeU-", "日"},
      {"latin2", "\xB1", "ą"},
      // Labels of the WHATWG encoding list and spellings seen in mail.
      {"Windows-31J", "\x87\x40", "①"},
      {"CP932", "\x87\x40", "①"},
      {"MS932", "\x93\xFA", "日"},
      {"sjis", "\x93\xFA", "日"},
      {"csShiftJIS", "\x93\xFA", "日"},
      {"x-euc-jp", "\xC6\xFC", "日"},
      {"cseucpkdfmtjapanese", "\xC6\xFC", "日"},
      {"csiso2022jp", "\x1B$BF|\x1B(B", "日"},
      {"unicode-1-1-utf-8", "\xE6\x97\xA5", "日"},
      {"iso-8859-15", "\xA4", "€"},
      {"ISO_8859-5", "\xB6", "Ж"},
      {"koi8-u", "\xA7", "ї"},
      {"tis-620", "\xA1", "ก"},
      {"iso8859-8", "\xE0", "א"},  // like iso-8859-8, through 1255
      {"x-mac-cyrillic", "\x80", "А"},
      {"utf-16be", std::string("\0A\x65\xE5", 4), "A日"},
      {"ks_c_5601-1987", "\xC7\xD1", "한"},
  };
  // The name is reported on failure, so an alias that maps to the wrong page is easy to find.
  for (const auto& c : cases) EXPECT_EQ(ConvertCharsetToUtf8(c.name, c.bytes), c.text) << c.name;
}

// Names that resolve to nothing, the empty name included, decode as page 50220 instead of failing.
TEST_F(CharsetTest, UnknownCharsetDecodesAsIso2022Jp) {
  EXPECT_EQ(ConvertCharsetToUtf8("x-unknown", "plain text"), "plain text");
  EXPECT_EQ(ConvertCharsetToUtf8("", "\x1B$BF|\x1B(B"), "日");
  // The bytes above 7F are not plain 50220 text, so the fallback is compared with a direct 50220
  // decode rather than spelled out.
  const std::string eightBit = "\x93\xFA\xB1";
  EXPECT_EQ(ConvertCharsetToUtf8("x-unknown", eightBit), CodePageToUtf8(50220, eightBit));
  // A second unknown name must give the same fixed output, so the fallback does not depend on
  // which name was unknown.
  EXPECT_EQ(ConvertCharsetToUtf8("x-nonesuch", eightBit), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBD\xB1");
}

TEST_F(CharsetTest, UserTableComesFirstForMailCharsets) {
  // The section line and lines that are not name=number give no entry; spaces around name and
  // number are trimmed, and a user entry for UTF-8 overrides the built-in meaning.
  PublishDecodingContext(
      MakeDecodingContext({"[CharSet]", "UTF-8=932", "x-custom = 1251 ", "bad=word", "zero=0", "bad=1252"}));
  // The user table sends UTF-8 to 932, so these 932 bytes decode even under a UTF-8 label.
  EXPECT_EQ(ConvertCharsetToUtf8("utf-8", "\x93\xFA"), "日");
  EXPECT_EQ(ConvertCharsetToUtf8("X-CUSTOM", "\xCF"), "П");
  // A word or zero counts as absent: the built-in table (or its fallback) decides.
  EXPECT_EQ(ConvertCharsetToUtf8("zero", "\x1B$BF|\x1B(B"), "日");
  // Only the first line of a name counts here ("bad=1252" comes too late).
  EXPECT_EQ(ConvertCharsetToUtf8("bad", "\xE9"), "\xEF\xBF\xBD");
}

// The built-in names are asked first, then the user table, then the mail labels; empty or unknown
// names give 0.
TEST_F(CharsetTest, CharsetToCodePageUsesBuiltInNamesFirst) {
  // The user maps shift_jis to 20932, but the built-in 932 still wins. For x-custom the
  // non-numeric "abc" line is passed over here, and the later 1251 line is used.
  const TDecodingScope scope(MakeDecodingContext({"shift_jis=20932", "x-custom=abc", "x-custom=1251", "koi8-r=20866"}));
  const struct {
    const char* name;
    int codePage;
  } cases[] = {
      {"SHIFT_JIS", 932}, {" utf-8 ", 65001}, {"iso-2022-jp", 50220}, {"ISO2022-JP", 50220}, {"EUCJP", 20932},
      {"x-mac-jp", 10001}, {"hz-gb-2312", 936}, {"THAI", 950}, {"gb18030", 54936}, {"us-ascii", 1252},
      {"windows-1258", 1258}, {"x-custom", 1251}, {"KOI8-R", 20866}, {"", 0}, {"x-nonesuch", 0},
      // Labels only the mail table knows come last.
      {"Windows-31J", 932}, {"iso-8859-1", 1252}, {"iso-8859-15", 28605}, {"x-euc-jp", 20932},
  };
  // Surrounding spaces are trimmed, so " utf-8 " still gives 65001.
  for (const auto& c : cases) EXPECT_EQ(CharsetToCodePage(c.name), c.codePage) << c.name;
}

// ReadDecodingContext reads CharSetCodePage.ini from the given folder. A missing file gives an
// empty table, not an error, and a leading UTF-8 BOM and CR LF line ends are handled.
TEST_F(CharsetTest, LoadsTheUserTableFromTheDataFolder) {
  brevilo::testing::TScratchDir scratch("charset");
  const fs::path& dir = scratch.Path();
  EXPECT_TRUE(ReadDecodingContext(dir.string())->Charsets.Empty());
  ASSERT_TRUE(WriteFileAtomic((dir / "CharSetCodePage.ini").string(), "\xEF\xBB\xBFx-test=1251\r\nother=932\r\n"));
  const TDecodingContextPtr read = ReadDecodingContext(dir.string());
  EXPECT_EQ(read->Charsets.FirstCodePage("X-TEST"), 1251);
  EXPECT_EQ(read->Charsets.FirstCodePage("other"), 932);
  // Passing the table explicitly bypasses whatever is published.
  EXPECT_EQ(CharsetToCodePage("x-test", read->Charsets), 1251);
  EXPECT_EQ(CharsetToCodePage("x-test"), 0);  // read, not yet published
}

// A scope keeps its table whatever is published meanwhile; without one, a
// thread follows each publish, and the table it held stays valid while it does.
TEST_F(CharsetTest, ScopeKeepsItsTableWhilePublishesReplaceTheCurrentOne) {
  PublishDecodingContext(MakeDecodingContext({"x-test=1251"}));
  EXPECT_EQ(CharsetToCodePage("x-test"), 1251);
  {
    // The scope captures the table published now, so the publish on the next line does not change
    // what this thread sees.
    const TDecodingScope scope(CurrentDecodingContext());
    PublishDecodingContext(MakeDecodingContext({"x-test=932"}));
    EXPECT_EQ(CharsetToCodePage("x-test"), 1251);
    // A new thread has no scope, so it sees the latest publish (932).
    std::thread([] { EXPECT_EQ(CharsetToCodePage("x-test"), 932); }).join();
    {
      // Scopes nest: the empty inner table hides the outer one until the inner scope ends, and
      // then 1251 is back.
      const TDecodingScope inner(MakeDecodingContext({}));
      EXPECT_EQ(CharsetToCodePage("x-test"), 0);
    }
    EXPECT_EQ(CharsetToCodePage("x-test"), 1251);
  }
  // With the scope gone, this thread follows the published table again.
  EXPECT_EQ(CharsetToCodePage("x-test"), 932);
  PublishDecodingContext(nullptr);
  // Publishing null removes the user table, and x-test becomes unknown.
  EXPECT_EQ(CharsetToCodePage("x-test"), 0);
}

// Real Japanese text in every Japanese code page.
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, not an
// error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each sample file and its UTF-8 twin must convert exactly in both directions; for 50220, encoding
// goes through Utf8ToIso2022Jp instead of Utf8ToCodePage.
TEST_F(CharsetTest, ParallelJapaneseTextsDecodeAndEncodeExactly) {
  // Skipped rather than failed on machines without the sample folder.
  if (!fs::exists(kCjkDir + "shift_jis.txt")) GTEST_SKIP() << "Python CJK test texts not installed";
  const struct {
    const char* file;
    int codePage;
  } cases[] = {{"shift_jis", 932}, {"euc_jp", 20932}, {"iso2022_jp", 50220}};
  for (const auto& c : cases) {
    const std::string bytes = ReadFile(kCjkDir + c.file + ".txt");
    const std::string text = ReadFile(kCjkDir + c.file + "-utf8.txt");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(CodePageToUtf8(c.codePage, bytes), text) << c.file;
    if (c.codePage == 50220) EXPECT_EQ(Utf8ToIso2022Jp(text), bytes) << c.file;
    else EXPECT_EQ(Utf8ToCodePage(c.codePage, text), bytes) << c.file;
  }
}

// The text mixes fullwidth and halfwidth forms, circled and Roman numerals, and extension-row
// kanji, so every listed page must carry all of them through.
TEST_F(CharsetTest, JapaneseTextRoundTripsInEveryJapaneseCodePage) {
  std::string text = "件名：日本語のメール（テスト）ですｶﾀｶﾅ①②Ⅲ㈱№∮纊\u9AD9\uFA11";
  // The sample text widens coverage when it is present; without it the fixed string still runs.
  if (fs::exists(kCjkDir + "shift_jis-utf8.txt")) text += ReadFile(kCjkDir + "shift_jis-utf8.txt");
  // Only pages that can hold every character in the text are listed, since any other page would
  // not round-trip.
  for (int cp : {932, 20932, 65001, 65000, 50221, 50222}) {
    std::string bytes = Utf8ToCodePage(cp, text);
    EXPECT_EQ(CodePageToUtf8(cp, bytes), text) << "code page " << cp;
  }
  // 10001 lacks the NEC and IBM rows; its own extension rows decode per Apple.
  const std::string mac = "日本語のメール（テスト）ですｶﾀｶﾅ";
  // 10001 gets a shorter string without the extension-row characters, which it cannot encode.
  EXPECT_EQ(CodePageToUtf8(10001, Utf8ToCodePage(10001, mac)), mac);
  EXPECT_EQ(CodePageToUtf8(10001, "\x85\x40\x80\xFD"), "①\\©");
}

// Workers convert too: threads that start converting at once (building the
// shared tables concurrently) must all get the single-threaded results.
TEST_F(CharsetTest, ConvertsFromSeveralThreadsAtOnce) {
  const std::string text = "日本語 Ελληνικά Русский ｶﾀｶﾅ";
  const int pages[] = {10003, 10002, 10082, 10021, 932, 50220, 20932, 1251, 65000, 10001, 57002, 20838};
  // One result list per thread, each written only by its own thread, so the test itself needs no
  // locking.
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread keeps its own index; everything else is shared by
    // reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int cp : pages) {
          const std::string bytes = Utf8ToCodePage(cp, text);
          // Joining the bytes and their decoding lets one comparison check both directions.
          results[t].push_back(bytes + "|" + CodePageToUtf8(cp, bytes));
        }
    });
  }
  for (auto& th : threads) th.join();
  // The reference is built afterwards on the main thread, once the shared tables already exist,
  // giving the single-threaded result.
  std::vector<std::string> expected;
  for (int round = 0; round < 20; ++round)
    for (int cp : pages) {
      const std::string bytes = Utf8ToCodePage(cp, text);
      expected.push_back(bytes + "|" + CodePageToUtf8(cp, bytes));
    }
  for (const auto& r : results) EXPECT_EQ(r, expected);
}
