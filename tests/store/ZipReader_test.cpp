/*
 * Tests the archive reader: member lookup that ignores case, header reads that stop at the first
 * blank line, error messages for damaged or oversized members, the directory cache, DOS time
 * conversion and random damage. Archives are built either with TZipper or, where byte offsets must
 * be known, from the record builders with stored members, and are then patched in place with
 * little-endian writes. The reader caches a file's directory while the file looks unchanged, so
 * tests that rewrite an archive keep its size changing or move its modification time forward
 * before reopening it. ErrorOf turns a TZipError into its message so that the expected texts can
 * be compared.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "store/StoreTestFiles.h"
#include "store/ZipArchiveSource.h"
#include "store/ZipInternal.h"
#include "store/ZipperTov.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

constexpr TDateTime kMarch5 = 45356 + (14 * 3600 + 30 * 60 + 16) / 86400.0;

// All members share kMarch5, and TZipper chooses each member's method itself.
void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  TZipper z;
  z.FileName = path;
  z.UseUTF8 = true;
  for (const auto& [name, bytes] : members) {
    TZipFileEntry& e = z.AddFile("", name);
    e.Stream = std::make_shared<TMemoryStream>(bytes);
    e.DateTime = kMarch5;
  }
  ASSERT_EQ(z.ZipAllFiles(), members.size());
}

// Little-endian writes over existing bytes; the string must already reach at + 4, or at + 2 for
// Put16At.
void Put32At(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16At(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// An archive whose members are all stored (the writer stores only what does not deflate).
// localExtra: that many bytes of an unknown extra field in each local header.
void WriteStoredArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
                        uint16_t localExtra = 0) {
  // Each local header is placed at the current length of bytes, and that length becomes the
  // member's offset in its central record.
  std::string bytes, directory;
  for (const auto& [name, data] : members) {
    zipdetail::TZipRecordFields f;
    f.name = name;
    f.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    f.size = f.compressedSize = data.size();
    f.offset = bytes.size();
    std::string local = zipdetail::LocalHeaderRecord(f);
    // A localExtra below 4 leaves the header as built. Otherwise the extra-length field at +28 is
    // set, and an extra of exactly that many bytes follows the name: a 2-byte id, a 2-byte data
    // length of localExtra - 4, then filler. For 5000 the data length is 4996.
    if (localExtra >= 4) {
      Put16At(local, 28, localExtra);
      local += std::string("\xFE\xCA", 2);
      local += static_cast<char>((localExtra - 4) & 0xFF);
      local += static_cast<char>((localExtra - 4) >> 8);
      local += std::string(localExtra - 4, 'x');
    }
    bytes += local + data;
    // Central records get no such extra, so a reader must find the start of the data from the
    // local header's own lengths.
    directory += zipdetail::CentralHeaderRecord(f);
  }
  // bytes.size() is evaluated before the append, so it is the directory's offset.
  bytes += directory + zipdetail::EndRecords(members.size(), directory.size(), bytes.size(), "");
  WriteBytes(path, bytes);
}

// Exceptions other than TZipError pass through and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TZipError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(ZipReader, LooksUpMembersByNameIgnoringAsciiCase) {
  fs::path dir = FreshDir("zipr_lookup");
  const std::string path = (dir / "mails.zip").string();
  const std::string a = SampleMail("alpha");
  WriteArchive(path, {{"A.eml", a}, {"notes.txt", "text"}, {"sub/c.eml", SampleMail("gamma")},
                      {"nohead.eml", "no blank line here"}});

  // Lookup ignores ASCII case, so a.EML matches A.eml, but c.eml does not match sub/c.eml.
  EXPECT_TRUE(ArchiveHasMembers(path));
  EXPECT_TRUE(ArchiveHasMember(path, "a.EML"));
  EXPECT_FALSE(ArchiveHasMember(path, "c.eml"));

  // Only .eml members are listed, in archive order; notes.txt is left out, which gives 3.
  auto mails = ListArchiveMailMembers(path);
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].Name, "A.eml");
  EXPECT_EQ(mails[0].Size, a.size());
  EXPECT_EQ(mails[1].Name, "sub/c.eml");

  EXPECT_EQ(ReadArchiveMemberHeader(path, "a.eml"), a.substr(0, a.find("\r\n\r\n")));
  // Without a blank line, the whole member is its header.
  EXPECT_EQ(ReadArchiveMemberHeader(path, "nohead.eml"), "no blank line here");
  // Members in a subfolder are found only by their full name.
  EXPECT_EQ(ReadArchiveMemberHeader(path, "c.eml"), "");

  TMemoryStream out;
  // The result is the member's time, or -1 when the member is missing.
  TDateTime t = ExtractMemberByPath(out, path + "/a.eml");
  EXPECT_EQ(out.Bytes(), a);
  // Half a second of tolerance covers the rounding of the double.
  EXPECT_NEAR(t, kMarch5, 0.5 / 86400);
  EXPECT_EQ(ExtractMemberByPath(out, path + "/missing.eml"), -1);
  fs::remove_all(dir);
}

// A member's header ends at its first blank line whatever its line breaks;
// body lines that look like fields stay out of it.
TEST(ZipReader, MemberHeaderEndsAtTheFirstBlankLineOfAnyBreakKind) {
  fs::path dir = FreshDir("zipr_header");
  const std::string path = (dir / "mails.zip").string();
  // In cr.eml the blank line is "\r\r"; in lf.eml the body line X-Priority: 1 looks like a field
  // but comes after the blank line.
  const struct {
    const char* name;
    std::string bytes;
    std::string header;
  } cases[] = {
      {"crlf.eml", "Subject: a\r\nFrom: x@example.jp\r\n\r\nMemo: body\r\n", "Subject: a\r\nFrom: x@example.jp"},
      {"lf.eml", "Subject: b\nFrom: x@example.jp\n\nX-Priority: 1\nMemo: body\n", "Subject: b\nFrom: x@example.jp"},
      {"cr.eml", "Subject: c\r\rMemo: body\r", "Subject: c"},
      {"nohead.eml", "Subject: d\nno blank line", "Subject: d\nno blank line"},
  };
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& c : cases) members.emplace_back(c.name, c.bytes);
  WriteArchive(path, members);
  // Each case is read both by archive and member name and by a combined item path, and both must
  // give the same header.
  for (const auto& c : cases) {
    EXPECT_EQ(ReadArchiveMemberHeader(path, c.name), c.header) << c.name;
    std::string header;
    EXPECT_TRUE(ReadArchiveItemHeader(path + "/" + c.name, header)) << c.name;
    EXPECT_EQ(header, c.header) << c.name;
  }
  fs::remove_all(dir);
}

// Header reads inflate only up to the blank line, yet give what cutting the
// whole member gives: long headers, a blank line across the first output
// block, no blank line within the limit; deflated and stored alike.
TEST(ZipReader, HeaderOnlyReadsMatchTheWholeMembersHeader) {
  fs::path dir = FreshDir("zipr_headeronly");
  std::string longHeader;
  // More than 20,000 bytes of fields come before any blank line.
  for (int i = 0; longHeader.size() < 20000; ++i) longHeader += "X-Line-" + std::to_string(i) + ": some value\r\n";
  // The Subject line is 12 bytes and "X-Pad: " is 7, making 19; 4075 pad bytes and a CRLF bring
  // the length to 4096, so the next CRLF starts at 4096.
  std::string straddle = "Subject: s\r\nX-Pad: " + std::string(4094 - 19, 'p') + "\r\n";
  ASSERT_EQ(straddle.size(), 4096u);  // the blank line's breaks sit on both sides of 4096
  straddle += "\r\nbody\r\n";
  // endless has no blank line and runs 300,000 bytes past kMaxHeaderOnlyBytes, so a header read
  // must stop at that limit.
  std::string endless;
  while (endless.size() < kMaxHeaderOnlyBytes + 300000) endless += "X-Field: value without end\r\n";
  const std::vector<std::pair<std::string, std::string>> members = {
      {"long.eml", longHeader + "\r\n" + SampleMail("body", 300)},
      {"straddle.eml", straddle},
      {"lf.eml", "Subject: b\n\nbody\n"},
      {"empty.eml", ""},
      {"endless.eml", endless},
  };
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);  // deflated, stored, stored behind a local extra field longer than a page
    const std::string path = (dir / ("k" + std::to_string(kind) + ".zip")).string();
    // Kind 0 lets TZipper choose the methods; kinds 1 and 2 force stored data, and kind 2 puts a
    // 5000-byte local extra in front of it.
    if (kind == 0)
      WriteArchive(path, members);
    else
      WriteStoredArchive(path, members, kind == 2 ? 5000 : 0);
    auto r = OpenArchive(path);
    for (const auto& [name, bytes] : members) {
      SCOPED_TRACE(name);
      const std::string header = ReadArchiveMemberHeader(*r, name);
      // MemberHeaderText cuts the whole member and is the reference that the header-only path must
      // match.
      if (name == "endless.eml")
        EXPECT_EQ(header, bytes.substr(0, kMaxHeaderOnlyBytes));
      else
        EXPECT_EQ(header, MemberHeaderText(bytes));
      // What was read stops at the blank line's breaks.
      std::string read;
      // HeaderOnly makes ExtractEntry stop after the blank line; it is set and cleared around a
      // single call.
      r->HeaderOnly = true;
      r->ExtractEntry(static_cast<size_t>(r->FindMember(name)), read);
      r->HeaderOnly = false;
      // At most the four bytes of the blank line's CRLF CRLF may be read beyond the header.
      EXPECT_LE(read.size(), header.size() + 4);
      // A whole extraction after a header read on the same reader starts clean.
      std::string whole;
      r->ExtractEntry(static_cast<size_t>(r->FindMember(name)), whole);
      EXPECT_EQ(whole, bytes);
    }
  }
  fs::remove_all(dir);
}

// Listing reads headers without checking the rest of a member; extracting the
// message still checks it and reports a bad one.
TEST(ZipReader, DamageAfterTheHeaderShowsOnlyWhenTheMessageIsExtracted) {
  fs::path dir = FreshDir("zipr_tail");
  const std::string path = (dir / "t.zip").string();
  std::string body;
  // i * 7919 % 10007 gives varied numbers, so the body does not shrink to a few deflated bytes.
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i * 7919 % 10007) + "\r\n";
  const std::string mail = "Subject: tail\r\n\r\n" + body;
  WriteArchive(path, {{"a.eml", mail}, {"b.eml", mail}});
  std::string bytes = ReadBytes(path);
  // The classic end record's directory offset is at size - 22 + 16.
  const size_t cd = Le32(bytes, bytes.size() - 22 + 16);
  Put32At(bytes, cd + 16, Le32(bytes, cd + 16) ^ 1);  // a.eml: wrong CRC in the directory
  // a.eml's central record has a 5-byte name and no extra, so b.eml's record starts at cd + 46 +
  // 5, and its local offset lies 42 bytes into that record.
  const size_t second = Le32(bytes, cd + 46 + 5 + 42);
  // Ten bytes before b.eml's local header lie near the end of a.eml's data.
  bytes[second - 10] = static_cast<char>(bytes[second - 10] ^ 0x55);  // a.eml: data near its end
  WriteBytes(path, bytes);

  auto r = OpenArchive(path);
  r->MaxMemberSize = 1000;  // headers of members too large to extract are still read
  EXPECT_EQ(ReadArchiveMemberHeader(*r, "a.eml"), "Subject: tail");
  std::string header;
  EXPECT_TRUE(ReadArchiveItemHeader(path + "/a.eml", header));
  EXPECT_EQ(header, "Subject: tail");
  std::string out;
  // ReadArchiveMember throws a TZipError, while ReadArchiveItem reports the same failure as false.
  EXPECT_NE(ErrorOf([&] { ReadArchiveMember(path, "a.eml", out); }), "(no error)");
  EXPECT_FALSE(ReadArchiveItem(path + "/a.eml", out));
  EXPECT_TRUE(ReadArchiveItem(path + "/b.eml", out));
  EXPECT_EQ(out, mail);

  // Only the CRC wrong: the message names the member.
  WriteArchive(path, {{"a.eml", mail}});
  bytes = ReadBytes(path);
  // Zeroing the directory's CRC leaves the data intact, so only the check at extraction fails.
  Put32At(bytes, Le32(bytes, bytes.size() - 22 + 16) + 16, 0);
  WriteBytes(path, bytes);
  // The rewrite keeps the size, so the time is moved forward to make the cache read the directory
  // again.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(ReadArchiveMemberHeader(path, "a.eml"), "Subject: tail");
  EXPECT_EQ(ErrorOf([&] { ReadArchiveMember(path, "a.eml", out); }), "Invalid CRC checksum while unzipping a.eml");
  fs::remove_all(dir);
}

TEST(ZipReader, DamagedArchivesRaiseTheirMessages) {
  fs::path dir = FreshDir("zipr_damage");
  const std::string path = (dir / "d.zip").string();
  WriteArchive(path, {{"a.eml", "0123456789"}});  // too short to deflate: stored
  const std::string good = ReadBytes(path);
  const size_t cd = Le32(good, good.size() - 22 + 16);
  // The single local header is 30 bytes plus the 5-byte name, so the stored data starts at 35.
  const size_t dataAt = 30 + 5;

  struct TCase {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string message;
  } cases[] = {
      {"not a zip", [](std::string& s) { s = "plain text, no archive at all"; }, "Corrupt ZIP file " + path},
      {"empty file", [](std::string& s) { s.clear(); }, "Corrupt ZIP file " + path},
      {"directory past its end", [&](std::string& s) { Put32At(s, s.size() - 22 + 16, 5000); },
       "Corrupt ZIP file " + path},
      {"central signature", [&](std::string& s) { s[cd] = 'X'; }, "Corrupt ZIP file " + path},
      {"local offset outside", [&](std::string& s) { Put32At(s, cd + 42, 0x7FFFFFF0); }, "Corrupt ZIP file " + path},
      {"local signature", [&](std::string& s) { s[0] = 'X'; }, "Corrupt ZIP file " + path},
      {"method", [&](std::string& s) { Put16At(s, cd + 10, 12); }, "Unsupported compression format 12"},
      {"data byte", [&](std::string& s) { s[dataAt] ^= 1; }, "Invalid CRC checksum while unzipping a.eml"},
  };
  // step makes each case's time later than the previous case's time.
  int step = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    WriteBytes(path, bytes);
    // Same size within one clock tick would look unchanged to the directory cache.
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(++step));
    // Opening and extracting both run inside ErrorOf, because some damage is caught when the
    // directory is read and some only at extraction.
    EXPECT_EQ(ErrorOf([&] {
                std::string out;
                auto r = OpenArchive(path);
                r->ExtractEntry(0, out);
              }),
              c.message);
  }
  EXPECT_EQ(ErrorOf([&] { OpenArchive((dir / "none.zip").string()); }),
            "Unable to open file \"" + (dir / "none.zip").string() + "\"");
  // A directory path fails with the same open message as a missing file.
  EXPECT_EQ(ErrorOf([&] { OpenArchive(dir.string()); }), "Unable to open file \"" + dir.string() + "\"");
  fs::remove_all(dir);
}

TEST(ZipReader, OversizedMembersAreRefusedWithoutInflatingThem) {
  fs::path dir = FreshDir("zipr_bomb");
  const std::string path = (dir / "b.zip").string();
  const std::string big(1 << 20, 'a');  // deflates to about a kilobyte
  WriteArchive(path, {{"big.eml", big}});
  {
    auto r = OpenArchive(path);
    // The limit is checked against the directory's stated size, so the message gives 1048576
    // before anything is inflated.
    r->MaxMemberSize = 1000;
    EXPECT_EQ(ErrorOf([&] {
                std::string out;
                r->ExtractEntry(0, out);
              }),
              "ZIP member big.eml is too large to extract (1048576 bytes, limit 1000)");
  }
  TUnZipper::DefaultMaxMemberSize = 1000;  // as a program setting would
  EXPECT_EQ(ErrorOf([&] {
              std::string out;
              // ReadArchiveMember opens its own reader, which takes its limit from the static
              // default.
              ReadArchiveMember(path, "big.eml", out);
            }),
            "ZIP member big.eml is too large to extract (1048576 bytes, limit 1000)");
  // Restored so that later tests get the usual limit.
  TUnZipper::DefaultMaxMemberSize = kDefaultMaxMemberSize;
  // A directory that understates the size: inflation stops at the announced size.
  std::string bytes = ReadBytes(path);
  const size_t cd = Le32(bytes, bytes.size() - 22 + 16);
  // +24 is the uncompressed size; with 100 the reader stops early, and the short output fails the
  // CRC.
  Put32At(bytes, cd + 24, 100);
  WriteBytes(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  std::string out;
  EXPECT_EQ(ErrorOf([&] { OpenArchive(path)->ExtractEntry(0, out); }),
            "Invalid CRC checksum while unzipping big.eml");
  // The output's capacity stays near the stated 100 bytes instead of growing with the real data.
  EXPECT_LE(out.capacity(), 1000u);
  // One that overstates it: memory follows the data, not the announcement.
  Put32At(bytes, cd + 24, 200u << 20);
  WriteBytes(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(ErrorOf([&] { OpenArchive(path)->ExtractEntry(0, out); }),
            "Invalid CRC checksum while unzipping big.eml");
  EXPECT_LE(out.capacity(), 4u << 20);
  fs::remove_all(dir);
}

TEST(ZipReader, DirectoryIsReusedWhileTheFileIsUnchanged) {
  fs::path dir = FreshDir("zipr_cache");
  const std::string path = (dir / "c.zip").string();
  WriteArchive(path, {{"1.eml", SampleMail("1")}});
  // Two opens of an unchanged file share one directory object.
  auto first = OpenArchive(path);
  auto second = OpenArchive(path);
  EXPECT_EQ(&first->Entries(), &second->Entries());

  // The rewrite changes the file's size, so the next open reads a fresh directory.
  WriteArchive(path, {{"1.eml", SampleMail("1")}, {"2.eml", SampleMail("2")}});
  auto third = OpenArchive(path);
  EXPECT_EQ(third->Entries().size(), 2u);
  EXPECT_EQ(first->Entries().size(), 1u);  // an older reader keeps its own directory
  fs::remove_all(dir);
}

TEST(ZipReader, DosTimeStamps) {
  // day and month 0 read as 1; seconds are stored halved
  EXPECT_DOUBLE_EQ(DosToDateTime((44u << 9) << 16), 45292.0);  // 2024-01-01
  // The time word is hours * 2048 + minutes * 32 + seconds / 2, so 8 stands for 16 seconds.
  EXPECT_EQ(DateTimeToDos(kMarch5 + 1 / 86400.0) & 0xFFFF, 14 * 2048 + 30 * 32 + 8);  // :17 -> 16
  // Month 1 sits at bit 5 and day 1 at bit 0 of the date word, and the time word is 0.
  EXPECT_EQ(DateTimeToDos(100.0), (1u << 5 | 1u) << 16);  // before 1980: 1980-01-01
  // With even seconds the round trip is exact to within 1e-9 of a day.
  EXPECT_NEAR(DosToDateTime(DateTimeToDos(kMarch5)), kMarch5, 1e-9);
}

TEST(ZipReader, RandomDamageRaisesErrorsButNeverCrashes) {
  fs::path dir = FreshDir("zipr_random");
  const std::string path = (dir / "r.zip").string();
  WriteArchive(path, {{"a.eml", SampleMail("a", 200)}, {"b.eml", "0123"}, {"c.eml", std::string(5000, 'c')}});
  const std::string good = ReadBytes(path);
  uint32_t x = 99;
  // A linear congruential generator with a fixed seed makes every run damage the same bytes; the
  // shift drops its low bits, which cycle quickly.
  auto next = [&] { return (x = x * 1103515245 + 12345) >> 8; };
  const auto base = fs::file_time_type::clock::now();
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    // One to four random bytes are overwritten, and every fifth round the file is also cut to any
    // length below its size.
    for (int n = 1 + next() % 4; n > 0; --n) bytes[next() % bytes.size()] = static_cast<char>(next());
    if (round % 5 == 0) bytes.resize(next() % bytes.size());
    WriteBytes(path, bytes);
    // Each round's time is one second later than the previous round's, so the cache never returns
    // an earlier directory.
    fs::last_write_time(path, base + std::chrono::seconds(round + 1));
    try {
      auto r = OpenArchive(path);
      // Output above 1 MiB would mean that a damaged size got past the limit.
      r->MaxMemberSize = 1 << 20;
      std::string out;
      for (size_t i = 0; i < r->Entries().size(); ++i) {
        // Any TZipError is accepted; any other exception or a crash fails the test.
        try {
          r->ExtractEntry(i, out);
          EXPECT_LE(out.size(), 1u << 20);
        } catch (const TZipError&) {
        }
      }
    } catch (const TZipError&) {
    }
  }
  fs::remove_all(dir);
}
