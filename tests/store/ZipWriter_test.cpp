/*
 * Checks the archive writer byte by byte. Entries are queued with AddFile and fed either from a
 * memory stream or from a disk path; ZipAllFiles writes them and returns how many it wrote. The
 * tests read the result back in three ways: with the little-endian helpers at fixed offsets of the
 * local header, central directory and end record, through the archive reader, and through the
 * unzip tool. Other cases cover name encoding by code page, refusing an input midway, a missing
 * source file, the temporary-file path for large inputs, disk file times and the locale-based
 * default code page.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <ctime>

#include "store/StoreTestFiles.h"
#include "store/ZipperTov.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// 2024-03-05 14:30:16 local time.
constexpr TDateTime kMarch5 = 45356 + (14 * 3600 + 30 * 60 + 16) / 86400.0;

// CRC-32 as zlib computes it from a start value of 0, the value a ZIP header stores for the
// uncompressed bytes.
uint32_t Crc(const std::string& s) {
  return crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
}

// Adds an entry fed from memory, as the mail commands do.
void AddMemoryEntry(TZipper& z, const std::string& name, const std::string& bytes, TDateTime t) {
  // An empty source path gives the entry no disk file, so its bytes come only from Stream, and
  // DateTime takes the place of a file's modification time.
  TZipFileEntry& e = z.AddFile("", name);
  e.Stream = std::make_shared<TMemoryStream>(bytes);
  e.DateTime = t;
}

}  // namespace

TEST(ZipWriter, HeadersDirectoryAndEndRecordHaveTheExactLayout) {
  fs::path dir = FreshDir("zipw_layout");
  const std::string mail = SampleMail("layout", 50);
  const std::string utf8Name = "\xE6\x97\xA5\xE6\x9C\xAC.eml";  // 日本.eml
  TZipper z;
  z.FileName = (dir / "out.zip").string();
  z.UseUTF8 = true;
  AddMemoryEntry(z, "a.eml", mail, kMarch5);
  AddMemoryEntry(z, utf8Name, "", kMarch5);
  ASSERT_EQ(z.ZipAllFiles(), 2u);
  const std::string zip = ReadBytes(z.FileName);

  // First local header: deflated.
  EXPECT_EQ(Le32(zip, 0), 0x04034B50u);
  // Offset 4 is the version needed to extract: 20 for a deflated entry.
  EXPECT_EQ(Le16(zip, 4), 20);
  // Bit 11 of the flags marks the name as UTF-8; it is set because UseUTF8 is on.
  EXPECT_EQ(Le16(zip, 6), 0x0800);
  EXPECT_EQ(Le16(zip, 8), 8);
  // MS-DOS time packs hour*2048 + minute*32 + second/2, so 14:30:16 gives 28672 + 960 + 8.
  EXPECT_EQ(Le16(zip, 10), 14 * 2048 + 30 * 32 + 8);
  // MS-DOS date packs (year-1980)*512 + month*32 + day, so 2024-03-05 gives 44, 3 and 5.
  EXPECT_EQ(Le16(zip, 12), 44 * 512 + 3 * 32 + 5);
  EXPECT_EQ(Le32(zip, 14), Crc(mail));
  const uint32_t packed = Le32(zip, 18);
  // The sample text compresses, so the packed size is below the raw size stored at offset 22.
  EXPECT_LT(packed, mail.size());
  EXPECT_EQ(Le32(zip, 22), mail.size());
  EXPECT_EQ(Le16(zip, 26), 5);
  EXPECT_EQ(Le16(zip, 28), 0);
  EXPECT_EQ(zip.substr(30, 5), "a.eml");

  // Second local header: an empty input is stored, version 10.
  const size_t second = 30 + 5 + packed;
  // The second header comes right after 30 header bytes, the 5-byte name and the packed data,
  // which only holds if no data descriptor sits between entries.
  EXPECT_EQ(Le32(zip, second), 0x04034B50u);
  // An empty input is stored rather than deflated, so it needs only version 10 and method 0.
  EXPECT_EQ(Le16(zip, second + 4), 10);
  EXPECT_EQ(Le16(zip, second + 8), 0);
  EXPECT_EQ(Le32(zip, second + 18), 0u);
  EXPECT_EQ(Le32(zip, second + 22), 0u);
  EXPECT_EQ(zip.substr(second + 30, utf8Name.size()), utf8Name);

  // End record, then the central directory it points to.
  const size_t end = zip.size() - 22;
  // The end record is the last 22 bytes only because its comment length, at offset 20, is zero.
  EXPECT_EQ(Le32(zip, end), 0x06054B50u);
  EXPECT_EQ(Le16(zip, end + 4), 0);
  EXPECT_EQ(Le16(zip, end + 6), 0);
  EXPECT_EQ(Le16(zip, end + 8), 2);
  EXPECT_EQ(Le16(zip, end + 10), 2);
  const uint32_t cdSize = Le32(zip, end + 12), cdOffset = Le32(zip, end + 16);
  EXPECT_EQ(Le16(zip, end + 20), 0);
  // The directory starts right after the second entry's name, since an empty stored entry has no
  // data bytes.
  EXPECT_EQ(cdOffset, second + 30 + utf8Name.size());
  EXPECT_EQ(cdOffset + cdSize, end);

  const size_t locals[2] = {0, second};
  const uint16_t versions[2] = {20, 10};
  size_t c = cdOffset;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Le32(zip, c), 0x02014B50u);
    EXPECT_EQ(Le16(zip, c + 4), versions[i]);  // made by: the version needed, MS-DOS
    // The 26 bytes from version needed through extra length are copied unchanged from each local
    // header.
    EXPECT_EQ(zip.substr(c + 6, 26), zip.substr(locals[i] + 4, 26));
    EXPECT_EQ(Le16(zip, c + 32), 0);
    EXPECT_EQ(Le16(zip, c + 34), 0);
    EXPECT_EQ(Le16(zip, c + 36), 0);
    // External attributes 32 set only the archive bit.
    EXPECT_EQ(Le32(zip, c + 38), 32u);  // archive bit for application streams
    EXPECT_EQ(Le32(zip, c + 42), locals[i]);
    // Steps over the 46 fixed bytes and the name; this relies on the extra field and the comment
    // both being empty, as checked above.
    c += 46 + Le16(zip, c + 28);
  }
  EXPECT_EQ(c, end);
  fs::remove_all(dir);
}

TEST(ZipWriter, NamesWithoutUtf8UseTheCodePageWithUnderscoreForUnmappable) {
  struct TCase {
    std::string name;
    int codePage;
    std::string bytes;
  } cases[] = {
      {"caf\xC3\xA9\xE2\x98\x83.eml", 1252, "caf\xE9_.eml"},       // é maps, the snowman does not
      {"\xE6\x97\xA5\xE6\x9C\xAC.eml", 932, "\x93\xFA\x96\x7B.eml"},  // 日本 in CP932
      {"what?.eml", 1252, "what_.eml"},
  };
  fs::path dir = FreshDir("zipw_ansi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TZipper z;
    z.FileName = (dir / "ansi.zip").string();
    // With UseUTF8 left off, AnsiCodePage decides how names are encoded.
    z.AnsiCodePage = c.codePage;
    AddMemoryEntry(z, c.name, "x", kMarch5);
    ASSERT_EQ(z.ZipAllFiles(), 1u);
    const std::string zip = ReadBytes(z.FileName);
    // Flag bit 11 stays clear, so readers take the name in the code page.
    EXPECT_EQ(Le16(zip, 6), 0);
    // A question mark is replaced with an underscore as well, even though it is plain ASCII.
    EXPECT_EQ(zip.substr(30, Le16(zip, 26)), c.bytes);
  }
  fs::remove_all(dir);
}

TEST(ZipWriter, RefusedInputEndsTheRunWithAValidArchiveOrAnEmptyFile) {
  fs::path dir = FreshDir("zipw_refuse");
  for (int refuseAt : {0, 2}) {
    SCOPED_TRACE(refuseAt);
    TZipper z;
    z.FileName = (dir / "part.zip").string();
    for (int i = 0; i < 4; ++i) AddMemoryEntry(z, "m" + std::to_string(i) + ".eml", SampleMail("m"), kMarch5);
    int calls = 0, closed = 0;
    // OnInput is asked before each entry. With refuseAt 2 it returns true for calls 0 and 1 and
    // false on call 2, which ends the run, so three calls are made.
    z.OnInput = [&](TZipFileEntry&) { return calls++ < refuseAt; };
    z.OnCloseInput = [&](TZipFileEntry& e) {
      EXPECT_NE(e.Stream, nullptr);
      ++closed;
    };
    EXPECT_EQ(z.ZipAllFiles(), static_cast<size_t>(refuseAt));
    EXPECT_EQ(calls, refuseAt + 1);
    // OnCloseInput runs only for accepted inputs, so its count equals refuseAt.
    EXPECT_EQ(closed, refuseAt);
    // Refusing the very first input leaves the file created but zero bytes long, not an archive
    // with no entries.
    if (refuseAt == 0) {
      EXPECT_TRUE(fs::exists(z.FileName));
      EXPECT_EQ(fs::file_size(z.FileName), 0u);
    } else {
      auto r = OpenArchive(z.FileName);
      ASSERT_EQ(r->Entries().size(), 2u);
      EXPECT_EQ(RunQuiet("unzip -tq " + Quote(z.FileName)), 0);
    }
  }
  fs::remove_all(dir);
}

TEST(ZipWriter, MissingDiskFileKeepsTheMembersBeforeItAndReportsTheFile) {
  fs::path dir = FreshDir("zipw_missing");
  WriteBytes(dir / "1.eml", SampleMail("one"));
  TZipper z;
  z.FileName = (dir / "out.zip").string();
  z.AddFile((dir / "1.eml").string(), "1.eml");
  z.AddFile((dir / "gone.eml").string(), "gone.eml");
  try {
    z.ZipAllFiles();
    FAIL() << "no error";
  } catch (const TZipError& e) {
    // The error names the full path of the source that could not be opened.
    EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + (dir / "gone.eml").string() + "\"");
  }
  // The member written before the failure stays readable.
  auto r = OpenArchive(z.FileName);
  ASSERT_EQ(r->Entries().size(), 1u);
  std::string data;
  r->ExtractEntry(0, data);
  EXPECT_EQ(data, SampleMail("one"));
  fs::remove_all(dir);
}

TEST(ZipWriter, LargeInputsGoThroughATemporaryFileThatIsRemoved) {
  fs::path dir = FreshDir("zipw_large");
  std::string text;
  while (text.size() < 300000) text += SampleMail("large", 10);
  std::string noise(200000, '\0');
  uint32_t x = 12345;
  // Pseudo-random bytes from a linear congruential step; they do not compress, so the writer
  // stores them instead.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  WriteBytes(dir / "text.eml", text);
  WriteBytes(dir / "noise.eml", noise);
  // big.tmp sits next to the target big.zip and must come through unchanged.
  WriteBytes(dir / "big.tmp", "a file of the user's");

  TZipper z;
  z.FileName = (dir / "big.zip").string();
  // Both inputs exceed this 1000-byte limit many times over.
  z.InMemSize = 1000;
  z.AddFile((dir / "text.eml").string(), "text.eml");
  z.AddFile((dir / "noise.eml").string(), "noise.eml");
  ASSERT_EQ(z.ZipAllFiles(), 2u);
  EXPECT_EQ(z.Entries[0].Method, 8);
  EXPECT_EQ(z.Entries[1].Method, 0);  // incompressible: stored
  EXPECT_EQ(ReadBytes(dir / "big.tmp"), "a file of the user's");
  // Only the two inputs, the user's file and the archive may remain; any leftover temporary file
  // would show up here.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "text.eml" || name == "noise.eml" || name == "big.tmp" || name == "big.zip") << name;
  }
  auto r = OpenArchive(z.FileName);
  std::string data;
  r->ExtractEntry(0, data);
  EXPECT_EQ(data, text);
  r->ExtractEntry(1, data);
  EXPECT_EQ(data, noise);
  fs::remove_all(dir);
}

TEST(ZipWriter, DiskFilesKeepTheirModificationTime) {
  fs::path dir = FreshDir("zipw_time");
  WriteBytes(dir / "t.eml", SampleMail("time"));
  // 2021-06-07 08:09:10 local
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 5 mean 2021 and June.
  tm.tm_year = 121;
  tm.tm_mon = 5;
  tm.tm_mday = 7;
  tm.tm_hour = 8;
  tm.tm_min = 9;
  tm.tm_sec = 10;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  // Sets both access and modification time to t.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "t.eml").c_str(), times, 0), 0);
  TZipper z;
  z.FileName = (dir / "t.zip").string();
  z.AddFile((dir / "t.eml").string(), "t.eml");
  ASSERT_EQ(z.ZipAllFiles(), 1u);
  const std::string zip = ReadBytes(z.FileName);
  // 8*2048 + 9*32 + 10/2, for 08:09:10.
  EXPECT_EQ(Le16(zip, 10), 8 * 2048 + 9 * 32 + 5);
  // 2021-1980 = 41, month 6, day 7.
  EXPECT_EQ(Le16(zip, 12), 41 * 512 + 6 * 32 + 7);
  fs::remove_all(dir);
}

TEST(ZipWriter, SystemCodePageFollowsTheUsersLocale) {
  struct TCase {
    const char *all, *ctype, *lang;
    int codePage;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", 932},
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8", 932},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", 1252},  // LC_ALL wins
      {nullptr, nullptr, "de_DE.UTF-8", 1252},
      {nullptr, nullptr, nullptr, 1252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    c.all ? setenv("LC_ALL", c.all, 1) : unsetenv("LC_ALL");
    c.ctype ? setenv("LC_CTYPE", c.ctype, 1) : unsetenv("LC_CTYPE");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    // LC_ALL beats LC_CTYPE, which beats LANG. A Japanese locale in the winning variable gives
    // 932; the other settings here give 1252.
    EXPECT_EQ(SystemAnsiCodePage(), c.codePage);
  }
  // Clearing the variables keeps these settings out of later tests.
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
}

// Archives that fit the classic format keep their exact bytes: the digest was
// taken from the writer before it learned ZIP64.
TEST(ZipWriter, ArchivesThatFitKeepTheirExactBytes) {
  fs::path dir = FreshDir("zipw_golden");
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    TZipper z;
    z.FileName = (dir / "golden.zip").string();
    z.UseUTF8 = utf8;
    // The code page only affects the run with UseUTF8 off.
    z.AnsiCodePage = 932;
    AddMemoryEntry(z, "a.eml", SampleMail("golden", 30), kMarch5);
    // A TDateTime unit is one day, as kMarch5's seconds/86400 shows, so each entry is a day later
    // than the one before.
    AddMemoryEntry(z, "empty.eml", "", kMarch5 + 1);
    AddMemoryEntry(z, "\xE6\x97\xA5\xE6\x9C\xAC.eml", "x", kMarch5 + 2);  // 日本.eml
    AddMemoryEntry(z, "sub/b.eml", SampleMail("b", 3), kMarch5 + 3);
    ASSERT_EQ(z.ZipAllFiles(), 4u);
    const std::string zip = ReadBytes(z.FileName);
    // The sizes differ by 4: the Japanese name is 6 bytes in UTF-8 and 4 in CP932, and it appears
    // in both the local header and the central directory.
    EXPECT_EQ(zip.size(), utf8 ? 687u : 683u);
    EXPECT_EQ(Crc(zip), utf8 ? 0x92198575u : 0x6724e16du);
  }
  fs::remove_all(dir);
}
