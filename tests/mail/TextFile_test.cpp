/*
 * Tests that save lines under a named encoding and read the bytes back, split text at each kind of
 * line end, decode file bytes by their byte order mark, report files that cannot be read or
 * written, and turn raw message bytes into display text. Each test in the fixture works inside its
 * own scratch directory, and helpers build paths there and read a file's raw bytes back for exact
 * comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/AtomicFile.h"
#include "mail/TextFile.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  // Joins a file name onto the scratch directory.
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // Gives the file's bytes unchanged, so the tests can compare marks and line ends exactly.
  std::string Bytes(const char* name) const {
    std::string data;
    ReadWholeFile(Path(name), data);
    return data;
  }
  brevilo::testing::TScratchDir scratch_{"textfile"};
  // Members are set up in declaration order, so scratch_ already exists when its path is read
  // here; swapping the two declarations would read an unbuilt object.
  fs::path dir_ = scratch_.Path();
};

}  // namespace

TEST_F(TextFileTest, SavesEachEncodingAndLoadsItBack) {
  // The empty last line shows that every line, the last included, is written with CRLF, giving the
  // doubled ending in each expected file.
  const std::vector<std::string> lines = {"abc", "日本語", ""};
  // The encoding names are matched without regard to case; an empty name and "Unicode" both give
  // little-endian UTF-16 with an FF FE mark. The lengths are given because the UTF-16 bytes
  // contain NULs that would end a C string: 2 mark bytes plus 12 characters of 2 bytes each is 26.
  const struct {
    const char* encoding;
    std::string bytes;
  } cases[] = {
      {"UTF-8", "\xEF\xBB\xBF" "abc\r\n日本語\r\n\r\n"},
      {"utf-8", "\xEF\xBB\xBF" "abc\r\n日本語\r\n\r\n"},
      {"SHIFT-JIS", "abc\r\n\x93\xFA\x96\x7B\x8C\xEA\r\n\r\n"},
      {"Unicode Big Endian", std::string("\xFE\xFF\0a\0b\0c\0\r\0\n\x65\xE5\x67\x2C\x8A\x9E\0\r\0\n\0\r\0\n", 26)},
      {"", std::string("\xFF\xFE" "a\0b\0c\0\r\0\n\0\xE5\x65\x2C\x67\x9E\x8A\r\0\n\0\r\0\n\0", 26)},
      {"Unicode", std::string("\xFF\xFE" "a\0b\0c\0\r\0\n\0\xE5\x65\x2C\x67\x9E\x8A\r\0\n\0\r\0\n\0", 26)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SaveTextLines(lines, Path("t.txt"), c.encoding)) << c.encoding;
    EXPECT_EQ(Bytes("t.txt"), c.bytes) << c.encoding;
    if (std::string(c.encoding) == "SHIFT-JIS") continue;  // no mark: read back as UTF-8
    // Starting from a non-empty vector shows that loading replaces the contents rather than
    // appending.
    std::vector<std::string> loaded = {"old"};
    ASSERT_TRUE(LoadTextLines(loaded, Path("t.txt")));
    EXPECT_EQ(loaded, lines) << c.encoding;
  }
  // Under this name the UTF-8 bytes are written as given, with no mark.
  ASSERT_TRUE(SaveTextLines({"日本"}, Path("a.txt"), "ASCII"));
  EXPECT_EQ(Bytes("a.txt"), "日本\r\n");
}

TEST_F(TextFileTest, SplitsAtEveryKindOfLineEnd) {
  // CRLF, a lone CR and a lone LF each end one line, the doubled LF gives an empty line, and the
  // unterminated last piece still counts as a line.
  ASSERT_TRUE(WriteFileAtomic(Path("l.txt"), "a\r\nb\rc\nd\n\ne"));
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadTextLines(lines, Path("l.txt")));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  // An empty file gives no lines at all, and the lines from the previous load are cleared.
  ASSERT_TRUE(WriteFileAtomic(Path("e.txt"), ""));
  ASSERT_TRUE(LoadTextLines(lines, Path("e.txt")));
  EXPECT_TRUE(lines.empty());
}

// FE FF selects big-endian and FF FE little-endian UTF-16. A UTF-8 mark is dropped. Bytes with no
// mark are read as UTF-8, and invalid sequences, including an odd trailing byte after a UTF-16
// mark, become the replacement character instead of making the call fail.
TEST_F(TextFileTest, DecodesByByteOrderMark) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("\xFE\xFF\0A\x65\xE5", 6), "A日"},
      {std::string("\xFF\xFE" "A\0\xE5\x65", 6), "A日"},
      {std::string("\xFF\xFE" "A\0B", 5), "A\xEF\xBF\xBD"},           // stray last byte
      {"\xEF\xBB\xBF" "abc", "abc"},
      {"\x93\xFA\x96\x7B", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD{"},  // Shift_JIS without a mark
      {"caf\xC3\xA9", "café"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeTextFileBytes(c.bytes), c.text);
}

TEST_F(TextFileTest, ReportsFilesItCannotReadOrWrite) {
  std::vector<std::string> lines = {"old"};
  // A missing file makes the load fail and still empties the caller's vector.
  EXPECT_FALSE(LoadTextLines(lines, Path("missing.txt")));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(SaveTextLines({"x"}, Path("no/such/folder/t.txt"), "UTF-8"));
  if (geteuid() != 0) {  // root ignores permissions
    ASSERT_TRUE(SaveTextLines({"keep"}, Path("k.txt"), "UTF-8"));
    // With write permission on the directory removed, the save cannot create anything next to the
    // file.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(SaveTextLines({"new"}, Path("k.txt"), "UTF-8"));
    // Write permission is restored so that the scratch directory can be removed afterwards.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    // The failed save left the earlier contents as they were.
    EXPECT_EQ(Bytes("k.txt"), "\xEF\xBB\xBF" "keep\r\n");
  }
}

// The source of a message as shown to the user: Japanese raw text is readable,
// encoded words and base64 stay as they are in the file.
TEST(MessageSourceText, RawJapaneseLinesAreReadableAndTheRestStays) {
  // The file bytes are turned into display text with every line end made LF. Raw Japanese text in
  // ISO-2022-JP, Shift_JIS, EUC-JP or UTF-8 is decoded without any declared charset, while encoded
  // words and base64 bodies are kept exactly as written.
  struct Case {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"ISO-2022-JP body line", "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\r\n\r\n\x1b$BF|K\\8l\x1b(B\r\n",
       "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\n\n日本語\n"},
      {"UTF-8 and a lone CR", "a: 日本語\rb\n", "a: 日本語\nb\n"},
      {"Shift_JIS", "x \x93\xfa\x96{\x8c\xea\r\n", "x 日本語\n"},
      {"EUC-JP", "\xc6\xfc\xcb\xdc\xb8\xec\r\n", "日本語\n"},
      {"base64 body", "Content-Transfer-Encoding: base64\r\n\r\n5pel5pys6Kqe\r\n",
       "Content-Transfer-Encoding: base64\n\n5pel5pys6Kqe\n"},
      {"UTF-16 with byte order mark", std::string("\xFF\xFE" "a\0\r\0\n\0", 8), "a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageSourceText(c.bytes), c.text) << c.what;
}
