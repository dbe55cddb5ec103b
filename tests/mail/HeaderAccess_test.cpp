/*
 * Tests the header reading layer: finding where a message's header ends, splitting it into lines,
 * and unfolding and trimming fields. It also covers picking parameters and decoding encoded words,
 * Base64 and Q text. The same header text is expected whether it comes from memory (HeaderBlockOf)
 * or from a file read in 4096-byte steps (ReadHeaderBlock, ReadHeaderLines). Many cases therefore
 * run both ways and put line breaks around step boundaries. SplitHeaderLines produces the lines
 * that FindHeader and HeaderParam search, and their results are what DecodeHeaderText turns into
 * UTF-8.
 */
#include "mail/HeaderAccess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace brevilo {
namespace {

namespace fs = std::filesystem;

using TempDir = brevilo::testing::TScratchDir;

// One header-end case: a label for the trace, the raw message, and the header text expected before
// the first empty line.
struct BlockCase {
  const char* what;
  std::string data;
  std::string header;
};

// Any CR, LF or CR LF counts as a break, and the header ends at the first empty line; with no
// empty line, or an empty file, the result is empty text.
TEST(HeaderBlock, EndsAtFirstBlankLineFromFileAndMemory) {
  const std::vector<BlockCase> cases = {
      {"CR LF CR LF", "A: 1\r\nB: 2\r\n\r\nbody\r\n", "A: 1\r\nB: 2"},
      {"LF LF", "A: 1\nB: 2\n\nbody\n", "A: 1\nB: 2"},
      {"CR CR", "A: 1\rB: 2\r\rbody", "A: 1\rB: 2"},
      {"LF CR LF", "A: 1\nB: 2\n\r\nbody", "A: 1\nB: 2"},
      {"spaces-only line is not blank", "A: 1\r\n  \r\nB: 2\r\n\r\nbody", "A: 1\r\n  \r\nB: 2"},
      {"no blank line", "A: 1\r\nB: 2\r\n", ""},
      {"empty file", "", ""},
      {"NUL ends the header text", std::string("A: 1\r\nB: x\0y\r\n\r\nbody", 20), "A: 1\r\nB: x"},
      {"blank line first", "\r\n\r\nbody", ""},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // SCOPED_TRACE tags failures from both the memory and the file check with the case label.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HeaderBlockOf(c.data), c.header);
    EXPECT_EQ(ReadHeaderBlock(dir.Write("m" + std::to_string(n++) + ".eml", c.data)), c.header);
  }
}

// The header is padded so its CR LF CR LF starts at offsets 4093 to 4096, straddling the first
// read step, or far beyond it.
TEST(HeaderBlock, BlankLineAcrossReadStepsAndLongHeaders) {
  TempDir dir;
  // The CR LF CR LF run straddles the first 4096-byte step, and a long header needs many steps.
  for (size_t fill : {4093u, 4094u, 4095u, 4096u, 20000u}) {
    // "X-Fill: " is 8 bytes, so the header is exactly fill bytes and the empty-line run starts at
    // offset fill; with 4094 it spans 4094..4097 and crosses 4096.
    const std::string header = "X-Fill: " + std::string(fill - 8, 'a');
    const std::string data = header + "\r\n\r\n" + std::string(10000, 'b');
    EXPECT_EQ(ReadHeaderBlock(dir.Write("long.eml", data)), header) << fill;
  }
}

TEST(HeaderBlock, UnreadablePathsGiveEmptyText) {
  TempDir dir;
  EXPECT_EQ(ReadHeaderBlock(dir.Path().string() + "/missing.eml"), "");
  // A folder gives empty text just as a missing file does.
  EXPECT_EQ(ReadHeaderBlock(dir.Path().string()), "");  // a folder
}

// headerEnd is where the header text stops, before its last break; bodyStart is just past the
// first empty line. For "A: 1\r\n\r\n\r\nbody" that is 4 and 8, so the third CR LF at 8 stays in
// the body.
TEST(HeaderBlock, BodyStartKeepsFurtherEmptyLines) {
  struct Case {
    std::string data;
    size_t headerEnd, bodyStart;
  };
  for (const auto& c : std::vector<Case>{{"A: 1\r\n\r\nbody", 4, 8},
                                         {"A: 1\r\n\r\n\r\nbody", 4, 8},
                                         {"A: 1\n\nbody", 4, 6},
                                         {"A: 1\r\rbody", 4, 6},
                                         {"A: 1\n\r\nbody", 4, 7}}) {
    size_t headerEnd = 0, bodyStart = 0;
    ASSERT_TRUE(FindHeaderBlockEnd(c.data, headerEnd, bodyStart)) << c.data;
    EXPECT_EQ(headerEnd, c.headerEnd) << c.data;
    EXPECT_EQ(bodyStart, c.bodyStart) << c.data;
  }
  size_t h, b;
  // With no empty line the call reports false.
  EXPECT_FALSE(FindHeaderBlockEnd("A: 1\r\nB: 2", h, b));
}

TEST(HeaderLines, SplitAtEveryKindOfLineBreak) {
  // CR LF counts as one break, and a lone CR or LF as one each.
  EXPECT_EQ(SplitHeaderLines("a\r\nb\rc\nd"), (THeaderLines{"a", "b", "c", "d"}));
  // A trailing break adds no empty line, but an empty line in the middle is kept.
  EXPECT_EQ(SplitHeaderLines("a\n\nb\r\n"), (THeaderLines{"a", "", "b"}));
  // Continuation lines stay separate here; joining them is left to FindHeader.
  EXPECT_EQ(SplitHeaderLines("Subject: x\r\n\ty"), (THeaderLines{"Subject: x", "\ty"}));
  EXPECT_TRUE(SplitHeaderLines("").empty());
}

// Reading a file's lines finds the lines in the pass that looks for the blank
// line; they must be the lines of the header text read on its own.
TEST(HeaderLines, ReadFromFileInOnePassAsSplitFromTheHeaderText) {
  std::vector<std::string> files = {
      "A: 1\r\nB: 2\r\n\r\nbody",
      "A: 1\nB: 2\n\nbody",
      "A: 1\rB: 2\r\rbody",
      "A: 1\nB: 2\n\r\nbody",                     // the CR opens no line past the header
      "A: 1\r\n\tfolded\rB: 2\nC: 3\r\n\r\n",       // mixed breaks, a continuation line
      "A: 1\r\n  \r\nB: 2\r\n\r\nbody",              // a line of spaces is a line
      "\nA: 1\nB: 2\n\n",                          // an empty first line
      "\r\n\r\nbody",                              // no header
      "A: 1\r\nB: 2\r\n",                          // no blank line
      "",
      std::string("A: 1\r\nB: x\0y\r\nC: 3\r\n\r\nbody", 26),  // a NUL ends the header text
  };
  // Line breaks at every offset around the 16-byte blocks and the 4096-byte read steps.
  for (size_t at : {14u, 15u, 16u, 17u, 31u, 32u, 4093u, 4094u, 4095u, 4096u, 4097u}) {
    // "X: " is 3 bytes, so the CR LF starts at offset at.
    files.push_back("X: " + std::string(at - 3, 'a') + "\r\nY: 1\r\n\r\nbody");
    // LF LF starts at offset at, on a line with no field name.
    files.push_back(std::string(at, 'b') + "\n\n");
    // "Z: z\r" is 5 bytes, so the second line's CR LF also starts at offset at.
    files.push_back("Z: z\r" + std::string(at - 5, 'c') + "\r\n\r\n");
  }
  // A 30000-byte field and a tab-only continuation line force many read steps inside a single
  // line.
  files.push_back("Subject: " + std::string(30000, 's') + "\r\n" + std::string(500, '\t') + "\r\nA: 1\n\n");
  TempDir dir;
  // lines is reused across files, so each ReadHeaderLines call must replace its contents rather
  // than add to them.
  THeaderLineViews lines;
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string path = dir.Write("m" + std::to_string(k) + ".eml", files[k]);
    TFileFacts facts;
    // facts.size must be the size of the whole file, not just the header.
    ReadHeaderLines(path, facts, lines);
    // The reference is the two-step path: read the header text, then split it.
    const THeaderLines expected = SplitHeaderLines(ReadHeaderBlock(path));
    EXPECT_EQ(THeaderLines(lines.begin(), lines.end()), expected) << k;
    EXPECT_TRUE(facts.valid);
    EXPECT_EQ(facts.size, static_cast<long long>(files[k].size())) << k;
  }
  TFileFacts facts;
  // For a missing file the old lines are cleared and facts.valid is false.
  ReadHeaderLines(dir.Path().string() + "/missing.eml", facts, lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(facts.valid);
}

// The name is matched as a case-insensitive prefix of the line, so the colon keeps "To:" from
// matching "To-Do:"; the first match wins and the value is trimmed.
TEST(FindHeader, MatchesFirstFieldByCaseInsensitivePrefix) {
  const THeaderLines lines = SplitHeaderLines(
      "To-Do: not a recipient\r\n"
      "cc: carol@example.jp\r\n"
      "Subject: first\r\n"
      "Subject: second\r\n"
      "TO:   alice@example.jp  \r\n");
  EXPECT_EQ(FindHeader(lines, "To:", false), "alice@example.jp");
  EXPECT_EQ(FindHeader(lines, "CC:", false), "carol@example.jp");
  EXPECT_EQ(FindHeader(lines, "Subject:", false), "first");
  // A missing field gives empty text.
  EXPECT_EQ(FindHeader(lines, "From:", false), "");
}

// The flag decides whether folds always join with a space. With false, a fold before an encoded
// word joins with nothing, as the Subject shows, while Content-Type comes out the same either way.
TEST(FindHeader, UnfoldsContinuationLinesDirectlyOrWithSpace) {
  const THeaderLines lines = SplitHeaderLines(
      "Content-Type: multipart/mixed;\r\n"
      "\tboundary=\"b1\"\r\n"
      " \t charset=x  \r\n"
      "Subject: =?UTF-8?B?44GC?=\r\n"
      " =?UTF-8?B?44GE?=\r\n"
      "X-After: y\r\n"
      "Empty:\r\n"
      " value on next line\r\n");
  EXPECT_EQ(FindHeader(lines, "Content-Type:", true), "multipart/mixed; boundary=\"b1\" charset=x");
  EXPECT_EQ(FindHeader(lines, "Content-Type:", false), "multipart/mixed; boundary=\"b1\" charset=x");
  EXPECT_EQ(FindHeader(lines, "Subject:", false), "=?UTF-8?B?44GC?==?UTF-8?B?44GE?=");
  // When the field line holds no value, the value comes entirely from the continuation, with no
  // leading space.
  EXPECT_EQ(FindHeader(lines, "Empty:", true), "value on next line");
}

// The fold rules side by side: RFC 5322 keeps the fold's space between
// words; RFC 2047 drops white space between encoded words; a fold inside an
// encoded word joins it whole; a fold between two characters of raw Japanese
// text (no spaces between words) joins without a space.
TEST(FindHeader, FoldRulesSideBySide) {
  const struct {
    const char* rule;
    const char* what;
    std::string header;
    std::string decoded;
  } cases[] = {
      {"RFC 5322", "list tag before an encoded word", "Subject: Re: [ml:123]\r\n =?UTF-8?B?5Lu25ZCN?=",
       "Re: [ml:123] 件名"},
      {"RFC 5322", "prefix alone on the first line", "Subject: Fwd:\r\n =?UTF-8?B?55m66YCB44Gu44GK55+l44KJ44Gb?=",
       "Fwd: 発送のお知らせ"},
      {"RFC 5322", "plain words", "Subject: a long\r\n\tsubject", "a long subject"},
      {"RFC 5322", "encoded word before plain text", "Subject: =?UTF-8?B?5Lu25ZCN?=\r\n (2)", "件名 (2)"},
      {"RFC 5322", "display name before its address", "Subject: =?UTF-8?B?5bGx55Sw?=\r\n <yamada@example.jp>",
       "山田 <yamada@example.jp>"},
      {"RFC 5322", "addresses after a comma", "Subject: a@example.jp,\r\n b@example.jp", "a@example.jp, b@example.jp"},
      {"RFC 5322", "raw Japanese before ASCII", "Subject: テスト\r\n (2)", "テスト (2)"},
      {"RFC 5322", "ASCII before raw Japanese", "Subject: Re:\r\n テスト", "Re: テスト"},
      {"RFC 2047", "two encoded words folded", "Subject: =?UTF-8?B?5Lu2?=\r\n =?UTF-8?B?5ZCN?=", "件名"},
      {"RFC 2047", "two encoded words on one line", "Subject: =?UTF-8?B?5Lu2?=  =?UTF-8?B?5ZCN?=", "件名"},
      {"inside a word", "ISO-2022-JP word folded in its text",
       "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVI\r\n JWEhPCVrGyhC?=", "テストメール"},
      {"inside a word", "folded in the charset name", "Subject: =?UTF-\r\n 8?B?5Lu25ZCN?=", "件名"},
      {"inside a word", "folded before the closing ?", "Subject: x =?UTF-8?B?5Lu25ZCN?\r\n =", "x 件名"},
      {"raw Japanese", "ISO-2022-JP", "Subject: \x1b$B%F%9%H\x1b(B\r\n \x1b$B%F%9%H\x1b(B", "テストテスト"},
      {"raw Japanese", "EUC-JP", "Subject: \xa5\xc6\xa5\xb9\xa5\xc8\r\n \xa5\xc6\xa5\xb9\xa5\xc8", "テストテスト"},
      {"raw Japanese", "Shift_JIS (trail byte like ASCII)", "Subject: \x83\x65\x83X\x83g\r\n\t\x83\x65\x83X\x83g",
       "テストテスト"},
      {"raw Japanese", "UTF-8", "Subject: テスト\r\n テスト", "テストテスト"},
  };
  // Each case runs the whole path: split, find with false, then decode.
  for (const auto& c : cases)
    EXPECT_EQ(DecodeHeaderText(FindHeader(SplitHeaderLines(c.header), "Subject:", false)), c.decoded)
        << c.rule << ": " << c.what;
  // Fields unfolded with a space keep it between words of any kind.
  EXPECT_EQ(FindHeader(SplitHeaderLines("Memo: テスト\r\n テスト"), "Memo:", true), "テスト テスト");
}

// An empty line ends the field, so the indented line after it is not added.
TEST(FindHeader, EmptyLineEndsFieldAndEscSurvivesTrim) {
  const THeaderLines lines = {"Subject: a", "", " not continued", "X: \x1b$B$\"\x1b(B \t"};
  EXPECT_EQ(FindHeader(lines, "Subject:", true), "a");
  // Trimming removes spaces and tabs but keeps ESC (1B), so a value ending in an escape sequence
  // survives.
  EXPECT_EQ(FindHeader(lines, "X:", true), "\x1b$B$\"\x1b(B");
  // Control bytes below space are trimmed at both ends, except ESC, which stays.
  EXPECT_EQ(TrimHeaderText("\x01 \x1b$B\x1b \x1f"), "\x1b$B\x1b");
  // TrimBytes, unlike TrimHeaderText, does trim ESC.
  EXPECT_EQ(TrimBytes("\x1b a \x1b"), "a");
}

TEST(HeaderParam, PicksParameters) {
  const THeaderLines lines = SplitHeaderLines(
      "content-type: text/plain;\r\n"
      "\tcharset=\"ISO-2022-JP\"; format=flowed\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
      "X-Quote: q=\"\"\r\n");
  // Field and parameter names match without regard to case, a parameter may sit on a continuation
  // line, and quotes are removed.
  EXPECT_EQ(HeaderParam(lines, "Content-Type:", "Charset"), "ISO-2022-JP");
  EXPECT_EQ(HeaderParam(lines, "Content-Type:", "format"), "flowed");
  // An absent parameter gives empty text.
  EXPECT_EQ(HeaderParam(lines, "Content-Type:", "boundary"), "");
  // Without the colon the name also matches longer field names.
  const THeaderLines spaced = {"Content-Type : multipart/mixed; boundary=\"zz\""};
  EXPECT_EQ(HeaderParam(spaced, "Content-Type:", "boundary"), "");
  EXPECT_EQ(HeaderParam(spaced, "Content-Type", "boundary"), "zz");
  // "name=" is found inside "filename=".
  EXPECT_EQ(HeaderParam(lines, "Content-Disposition:", "name"), "report.pdf");
  EXPECT_EQ(HeaderParam(lines, "Content-Disposition:", "size"), "");
  EXPECT_EQ(HeaderParam(lines, "X-Missing:", "a"), "");
  // An empty quoted value also gives empty text.
  EXPECT_EQ(HeaderParam(lines, "X-Quote:", "q"), "");
}

TEST(HeaderParam, ValueFoldedInsideQuotesKeepsTheFoldSpace) {
  const THeaderLines lines = SplitHeaderLines(
      "Content-Type: multipart/mixed;\r\n"
      "\tboundary=\"----=_Part_0_1234\r\n"
      " 5678\"");
  // The CR LF and leading space inside the quotes become a single space in the value.
  EXPECT_EQ(HeaderParam(lines, "Content-Type", "boundary"), "----=_Part_0_1234 5678");
}

TEST(HeaderParam, DecodesEncodedValue) {
  const THeaderLines lines = {"Content-Type: application/pdf; name=\"=?UTF-8?B?5pel5pys?=.pdf\""};
  // An encoded word inside a quoted value is decoded and joined with the plain ".pdf" after it.
  EXPECT_EQ(HeaderParam(lines, "Content-Type:", "name"), "日本.pdf");
}

// A raw header value, the UTF-8 it must decode to, and a label for failures.
struct DecodeCase {
  const char* what;
  std::string raw;
  std::string text;
};

TEST(DecodeHeaderText, EncodedWordsAndRawText) {
  // Raw 8-bit text outside encoded words is guessed in order: UTF-8 stays as is, then EUC-JP, then
  // CP932. When neither of the last two fits, EUC-JP decoding with U+FFFD replacements is used.
  const std::vector<DecodeCase> cases = {
      {"two folded words join directly", "=?UTF-8?B?44GC?==?UTF-8?B?44GE?=", "あい"},
      {"white space between words is dropped", "=?UTF-8?B?44GC?= 	=?UTF-8?B?44GE?=", "あい"},
      {"text between words is kept", "=?UTF-8?B?44GC?= - =?UTF-8?B?44GE?=", "あ - い"},
      {"name then address", "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>", "山田 <yamada@example.jp>"},
      {"Q with underscore after prefix", "Re: =?us-ascii?Q?a_b?=", "Re: a b"},
      {"Q text starting with =XX", "=?utf-8?q?=E3=81=82x?=", "あx"},
      {"lower-case b", "=?utf-8?b?44GC?=", "あ"},
      {"unknown letter: undecoded text in its charset", "=?utf-8?X?abc?=", "abc"},
      {"more than one letter: inner text", "=?utf-8?BQ?abc?=", "utf-8?BQ?abc"},
      {"no closing ?=: raw text", "Hi =?utf-8?B?44GC", "Hi =?utf-8?B?44GC"},
      {"lone =?", "a =? b", "a =? b"},
      {"raw ISO-2022-JP", "\x1b$BF|K\\\x1b(B test", "日本 test"},
      {"raw UTF-8 stays UTF-8", "会議の件", "会議の件"},
      {"raw EUC-JP (also well-formed Shift_JIS)", "\xc6\xfc\xcb\xdc", "日本"},
      {"raw CP932 that is not EUC-JP", "\x87\x40\x87\x41\x87\x42\x82\xCC\x8E\x91\x97\xBF", "①②③の資料"},
      {"raw CP932 between encoded words", "=?UTF-8?B?5Lu25ZCN?= \x83\x65\x83\x58\x83\x67", "件名 テスト"},
      {"neither EUC-JP nor CP932: EUC-JP with replacements", "a\x80\xff", "a\uFFFD\uFFFD"},
      {"plain ASCII trimmed", "  hello  ", "hello"},
      {"empty", "", ""},
      {"ISO-2022-JP word with extension code", "=?iso-2022-jp?B?GyRCfGIbKEI=?=", "\xe9\xab\x99"},
      {"NUL in decoded bytes ends word", "=?utf-8?B?YQBi?=c", "ac"},
      {"Shift_JIS word", "=?Shift_JIS?B?k/qWew==?=", "日本"},
      {"empty encoded text", "a=?utf-8?B?\?=b", "ab"},
      {"unknown charset: read as ISO-2022-JP", "=?x-unknown?B?GyRCRnxLXBsoQg==?=", "日本"},
      {"charset name longer than usual", "=?" + std::string(40, 'X') + "?B?YWI=?=", "ab"},
  };
  // scratch is reused across cases, so DecodeHeaderTextView must not depend on what it held
  // before.
  std::string scratch;
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeHeaderText(c.raw), c.text) << c.what;
    EXPECT_EQ(DecodeHeaderTextView(c.raw, scratch), c.text) << c.what;  // the same without a copy when it can
  }
}

// DecodeEncodedWord takes the text between "=?" and "?="; with fewer than two '?' it returns its
// input unchanged.
TEST(DecodeEncodedWord, MalformedWordsGiveTheirInnerText) {
  EXPECT_EQ(DecodeEncodedWord("no-question-mark"), "no-question-mark");
  EXPECT_EQ(DecodeEncodedWord("utf-8?"), "utf-8?");
  EXPECT_EQ(DecodeEncodedWord("utf-8?B"), "utf-8?B");
  // Only the closing "?=" is missing here, and the word still decodes in full.
  EXPECT_EQ(DecodeEncodedWord("utf-8?B?44GC"), "あ");
}

// Spaces and line breaks are skipped, '=' decodes as zero bits instead of ending the data, and
// trailing characters are used as far as they give whole bytes.
TEST(Base64DecodeLines, LenientDecoding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SGVsbG8=", std::string("Hello\0", 6)},  // padding decodes as zero bits
      {"SGVsbG8h", "Hello!"},
      {"SGVs\r\n  bG8h \r\n", "Hello!"},
      {"SGVsbG8", "Hello"},  // 3 trailing characters give 2 bytes
      {"SGVsbA", "Hell"},
      {"SGVsb", "Hel"},      // 1 trailing character gives nothing
      {"", ""},
      {std::string("A=A=", 4), std::string("\x00\x00\x00", 3)},  // "=" inside counts as 0
  };
  // Worked example: "SGVsbG8" is one full group giving 3 bytes, plus 3 characters that hold 18
  // bits and so give 2 more bytes, making "Hello".
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64DecodeLines(in), out) << in;
}

// =XX is decoded in either letter case, and '=' before a line break is dropped; invalid hex drops
// all three characters, and '=' with too few characters after it is kept.
TEST(QDecode, HexEscapesSoftBreaksAndUnderscore) {
  EXPECT_EQ(QDecode("a=3Db=3d", false), "a=b=");
  EXPECT_EQ(QDecode("soft=\r\nbreak", false), "softbreak");
  EXPECT_EQ(QDecode("bad=ZZx", false), "badx");
  EXPECT_EQ(QDecode("end=4", false), "end=4");
  EXPECT_EQ(QDecode("end=", false), "end=");
  EXPECT_EQ(QDecode("a_b", false), "a_b");
  // Underscore becomes a space only when the flag is set.
  EXPECT_EQ(QDecode("a_b", true), "a b");
}

}  // namespace
}  // namespace brevilo
