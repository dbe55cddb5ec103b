// ZIP64: archives beyond 65,535 members or 4 GiB, written by us and by Python.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "store/StoreTestFiles.h"
#include "store/ZipInternal.h"
#include "store/ZipperTov.h"

using namespace brevilo;
using namespace brevilo::testing;
using namespace brevilo::zipdetail;

namespace {

// A TDateTime counts days, so the time of day is the fraction: 14:30:16 is 52216 seconds, 52216 /
// 86400 of a day. Sixteen seconds is even, so the value survives the two-second DOS time field
// unchanged.
constexpr TDateTime kMarch5 = 45356 + (14 * 3600 + 30 * 60 + 16) / 86400.0;
constexpr uint64_t kGiB = 1ull << 30;

// `command -v` exits with 0 only when the shell finds the tool, so checks that need python3 or
// unzip are skipped where the tool is absent rather than failing.
bool Have(const char* tool) { return RunQuiet(std::string("command -v ") + tool) == 0; }

// Output of a shell command (stderr dropped).
std::string Capture(const std::string& command) {
  std::string out;
  // When popen fails the result is simply empty; the loop reads until fread returns 0 at the end
  // of the output.
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Joins two little-endian 32-bit reads, low half first, into the 64-bit value that the ZIP64
// fields store.
uint64_t Le64(const std::string& s, size_t at) { return Le32(s, at) | static_cast<uint64_t>(Le32(s, at + 4)) << 32; }

// Names and texts depend only on the index, so any member can be checked without keeping a list;
// each text is a one-line header, "Subject: i", ended by a blank line.
std::string MemberName(size_t i) { return "m" + std::to_string(i) + ".eml"; }
std::string MemberText(size_t i) { return "Subject: " + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i) + "\r\n"; }

}  // namespace

// More members than the classic end record can count: ZIP64 end record and
// locator, read back by us, Python and Info-ZIP.
TEST(Zip64, MoreThan65535MembersAreWrittenAndReadBack) {
  fs::path dir = FreshDir("zip64_many");
  // One past 65,535, the largest count that the classic end record's 16-bit fields can hold.
  constexpr size_t kCount = 65536;
  TZipper z;
  z.FileName = (dir / "many.zip").string();
  z.UseUTF8 = true;
  for (size_t i = 0; i < kCount; ++i) {
    TZipFileEntry& e = z.AddFile("", MemberName(i));
    e.Stream = std::make_shared<TMemoryStream>(MemberText(i));
    e.DateTime = kMarch5;
  }
  ASSERT_EQ(z.ZipAllFiles(), kCount);

  const std::string zip = ReadBytes(z.FileName);
  // With no archive comment, the classic end record is the last 22 bytes, the 20-byte ZIP64
  // locator sits before it, and the 56-byte ZIP64 end record sits before that.
  const size_t end = zip.size() - 22, locator = end - 20, record = locator - 56;
  // Both classic entry counts, for this disk and in total, hold the 0xFFFF escape, which sends
  // readers to the ZIP64 record.
  EXPECT_EQ(Le16(zip, end + 8), 0xFFFF);
  EXPECT_EQ(Le16(zip, end + 10), 0xFFFF);
  ASSERT_EQ(Le32(zip, locator), 0x07064B50u);
  // The locator's 8-byte field at +8 is the ZIP64 record's own offset.
  EXPECT_EQ(Le64(zip, locator + 8), record);
  ASSERT_EQ(Le32(zip, record), 0x06064B50u);
  // Fields +24 and +32 are the 64-bit entry counts for this disk and in total.
  EXPECT_EQ(Le64(zip, record + 24), kCount);
  EXPECT_EQ(Le64(zip, record + 32), kCount);
  // Field +40 is the directory's size and +48 is its start.
  EXPECT_EQ(Le64(zip, record + 48) + Le64(zip, record + 40), record);  // directory ends at the record
  // Offsets still fit: the members themselves keep the classic headers.
  EXPECT_LT(Le16(zip, 4), 45);
  // Offset 28 of the first local header is its extra-field length; zero means no ZIP64 extra was
  // added there.
  EXPECT_EQ(Le16(zip, 28), 0);

  auto r = OpenArchive(z.FileName);
  ASSERT_EQ(r->Entries().size(), kCount);
  // Index 65535 is the first member whose count overflows 16 bits, and 0 and 65534 sit on either
  // side of it.
  for (size_t i : {size_t{0}, size_t{65534}, size_t{65535}}) {
    std::string out;
    r->ExtractEntry(static_cast<size_t>(r->FindMember(MemberName(i))), out);
    EXPECT_EQ(out, MemberText(i));
  }
  // The header text is the first line, without its line break.
  EXPECT_EQ(ReadArchiveMemberHeader(z.FileName, MemberName(65535)), "Subject: 65535");

  if (Have("python3")) {
    const std::string check =
        "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); n=z.namelist(); "
        "sys.exit(0 if len(n)==65536 and z.read('m65535.eml')==b'Subject: 65535\\r\\n\\r\\nbody 65535\\r\\n' "
        "and z.testzip() is None else 1)\" " +
        Quote(z.FileName);
    EXPECT_EQ(RunQuiet(check), 0);
  }
  // The last line of unzip -l is the summary line, which gives the file count.
  if (Have("unzip")) EXPECT_NE(Capture("unzip -l " + Quote(z.FileName) + " | tail -1").find("65536 files"), std::string::npos);
  fs::remove_all(dir);
}

// The writer's records at sizes and offsets past 4 GiB (no 4 GiB file is written).
TEST(Zip64, RecordsBeyond4GiBCarryZip64Fields) {
  // The record builders take these fields directly, so sizes and offsets past 4 GiB can be tested
  // without writing any data.
  TZipRecordFields f;
  f.deflated = true;
  f.crc = 0x12345678;
  f.name = "big.eml";
  f.size = 5 * kGiB;
  f.compressedSize = 100;
  f.offset = 6 * kGiB;
  // Local header layout: version needed at +4, compressed size at +18, uncompressed size at +22,
  // extra length at +28, and the name from +30.
  const std::string local = LocalHeaderRecord(f);
  // 45 is the version needed to extract ZIP64.
  EXPECT_EQ(Le16(local, 4), 45);
  EXPECT_EQ(Le32(local, 18), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(local, 22), 0xFFFFFFFFu);
  ASSERT_EQ(Le16(local, 28), 20);  // id, length, both sizes
  EXPECT_EQ(local.substr(30, 7), "big.eml");
  // The extra starts after the 7-byte name: header id 1 (ZIP64) at 37 and its data length of 16 at
  // 39.
  EXPECT_EQ(Le16(local, 37), 1);
  EXPECT_EQ(Le16(local, 39), 16);
  // In the local extra the uncompressed size comes first and the compressed one second; both are
  // present even though 100 fits in 32 bits.
  EXPECT_EQ(Le64(local, 41), 5 * kGiB);
  EXPECT_EQ(Le64(local, 49), 100u);

  // Central header layout: made-by at +4, needed at +6, compressed size at +20, uncompressed size
  // at +24, extra length at +30, local offset at +42, and the name from +46.
  const std::string central = CentralHeaderRecord(f);
  EXPECT_EQ(Le16(central, 4), 45);
  EXPECT_EQ(Le16(central, 6), 45);
  EXPECT_EQ(Le32(central, 20), 100u);  // fits: stays in its field
  EXPECT_EQ(Le32(central, 24), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(central, 42), 0xFFFFFFFFu);
  ASSERT_EQ(Le16(central, 30), 20);  // size and offset only, in that order
  // The extra follows the name at 46 + 7; its id takes two bytes, followed by the data length of
  // 16.
  EXPECT_EQ(Le16(central, 46 + 7 + 2), 16);
  EXPECT_EQ(Le64(central, 46 + 7 + 4), 5 * kGiB);
  EXPECT_EQ(Le64(central, 46 + 7 + 12), 6 * kGiB);

  // The boundary: 0xFFFFFFFF itself is the escape value and needs ZIP64.
  f.size = f.offset = 0xFFFFFFFEull;
  // One below the escape still fits, so neither header gets an extra.
  EXPECT_EQ(Le16(LocalHeaderRecord(f), 28), 0);
  EXPECT_EQ(Le16(CentralHeaderRecord(f), 30), 0);
  f.offset = 0xFFFFFFFFull;
  // Only the offset reaches the escape now: 4 bytes of id and length plus one 8-byte offset make
  // 12.
  EXPECT_EQ(Le16(CentralHeaderRecord(f), 30), 12);

  // EndRecords takes the count, the directory size, the directory offset and the comment; when all
  // of them fit, only the 22-byte classic record is written.
  const std::string small = EndRecords(65534, 1000, 2000, "");
  EXPECT_EQ(small.size(), 22u);
  // An offset past 4 GiB adds the 56-byte ZIP64 record and the 20-byte locator; the one comment
  // byte ends the output.
  const std::string far = EndRecords(3, 1000, 5 * kGiB, "c");
  ASSERT_EQ(far.size(), 56u + 20 + 22 + 1);
  EXPECT_EQ(Le64(far, 56 + 8), 5 * kGiB + 1000);  // the locator points after the directory
  // The classic record starts at 56 + 20 = 76; its count of 3 fits and stays in place, while the
  // directory offset at +16 is escaped.
  EXPECT_EQ(Le16(far, 76 + 8), 3);
  EXPECT_EQ(Le32(far, 76 + 16), 0xFFFFFFFFu);
  // A count of 0xFFFF is itself the escape value, so it also needs ZIP64: 56 + 20 + 22 = 98 bytes.
  EXPECT_EQ(EndRecords(0xFFFF, 1000, 2000, "").size(), 98u);
}

// A sparse archive whose second member lies past 4 GiB and whose first claims
// 5 GiB: we and Python find both through the ZIP64 fields.
TEST(Zip64, MembersPast4GiBAreFound) {
  fs::path dir = FreshDir("zip64_far");
  const std::string path = (dir / "far.zip").string();
  const std::string text = "Subject: far\r\n\r\nbody\r\n";
  // zlib's crc32 with a starting value of 0 gives the standard CRC-32 that the records carry.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  TZipRecordFields big;
  big.name = "big.eml";
  big.size = big.compressedSize = 5 * kGiB;  // zeros, never written: a hole
  big.dosDateTime = DateTimeToDos(kMarch5);
  TZipRecordFields far;
  far.name = "far.eml";
  far.crc = crc;
  far.size = far.compressedSize = text.size();
  far.dosDateTime = DateTimeToDos(kMarch5);
  const std::string bigLocal = LocalHeaderRecord(big);
  // The second local header follows the first one's header and 5 GiB of data, so its offset needs
  // ZIP64.
  far.offset = bigLocal.size() + big.compressedSize;
  const std::string farLocal = LocalHeaderRecord(far) + text;
  // The directory starts right after far.eml's header and text; big.eml's central record needs
  // ZIP64 for its sizes and far.eml's for its offset.
  const uint64_t directoryOffset = far.offset + farLocal.size();
  const std::string directory = CentralHeaderRecord(big) + CentralHeaderRecord(far);
  const std::string tail = directory + EndRecords(2, directory.size(), directoryOffset, "");

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // pwrite at offsets past the end of the file leaves holes, so the file spans more than 5 GiB
  // while little is written; each write must report its full length.
  bool ok = ::pwrite(fd, bigLocal.data(), bigLocal.size(), 0) == static_cast<ssize_t>(bigLocal.size()) &&
            ::pwrite(fd, farLocal.data(), farLocal.size(), static_cast<off_t>(far.offset)) == static_cast<ssize_t>(farLocal.size()) &&
            ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(directoryOffset)) == static_cast<ssize_t>(tail.size());
  ::close(fd);
  // Where the filesystem refuses a file this large, a write fails and the test is skipped rather
  // than failed.
  if (!ok) GTEST_SKIP() << "no sparse file of 5 GiB here";

  auto r = OpenArchive(path);
  ASSERT_EQ(r->Entries().size(), 2u);
  // These sizes can come only from the ZIP64 extra, because the 32-bit fields hold the escape.
  EXPECT_EQ(r->Entries()[0].Size, 5 * kGiB);
  EXPECT_EQ(r->Entries()[0].CompressedSize, 5 * kGiB);
  EXPECT_EQ(r->Entries()[1].LocalHeaderOffset, far.offset);
  std::string out;
  r->ExtractEntry(1, out);
  EXPECT_EQ(out, text);
  EXPECT_EQ(ReadArchiveMemberHeader(*r, "far.eml"), "Subject: far");
  // The 5 GiB member is refused by size, not misread.
  EXPECT_THROW(r->ExtractEntry(0, out), TZipError);

  if (Have("python3")) {
    const std::string check =
        "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
        "sys.exit(0 if z.getinfo('big.eml').file_size==5<<30 and z.read('far.eml').startswith(b'Subject: far') "
        "else 1)\" " +
        Quote(path);
    EXPECT_EQ(RunQuiet(check), 0);
  }
  fs::remove_all(dir);
}

// Python with its limits lowered writes ZIP64 for everything: forced local
// extras, central extras for sizes and offsets, the ZIP64 end record.
TEST(Zip64, ArchivesPythonWritesWithZip64Open) {
  if (!Have("python3")) GTEST_SKIP() << "python3 is not installed";
  fs::path dir = FreshDir("zip64_python");
  const std::string zip = (dir / "py64.zip").string();
  // With ZIP64_LIMIT at 16 bytes and the file-count limit at 2, Python treats these small members
  // and the six entries as needing ZIP64; force_zip64 puts an extra in each local header before
  // the sizes are known.
  const std::string script =
      "import zipfile,sys\n"
      "zipfile.ZIP64_LIMIT = 16\n"
      "zipfile.ZIP_FILECOUNT_LIMIT = 2\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,allowZip64=True) as z:\n"
      "  for i in range(5):\n"
      "    with z.open('m%d.eml' % i,'w',force_zip64=True) as f:\n"
      "      f.write(b'Subject: %d\\r\\n\\r\\n' % i + b'text ' * (i * 400))\n"
      "  z.writestr(zipfile.ZipInfo('stored.eml'),b'Subject: s\\n\\nbody',compress_type=zipfile.ZIP_STORED)\n";
  WriteBytes(dir / "make.py", script);
  ASSERT_EQ(RunQuiet("python3 " + Quote((dir / "make.py").string()) + " " + Quote(zip)), 0);
  const std::string bytes = ReadBytes(zip);
  ASSERT_EQ(Le32(bytes, bytes.size() - 22 - 20), 0x07064B50u);  // Python did write ZIP64

  auto r = OpenArchive(zip);
  ASSERT_EQ(r->Entries().size(), 6u);
  // Member i holds a header and i * 400 repetitions of "text ", so m0 has an empty body and m4 has
  // 2000 words.
  for (size_t i = 0; i < 5; ++i) {
    std::string out, expected = "Subject: " + std::to_string(i) + "\r\n\r\n";
    for (size_t k = 0; k < i * 400; ++k) expected += "text ";
    r->ExtractEntry(static_cast<size_t>(r->FindMember(MemberName(i))), out);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ReadArchiveMemberHeader(*r, MemberName(i)), "Subject: " + std::to_string(i));
  }
  std::string out;
  // stored.eml was written last, so it is entry 5 in directory order.
  r->ExtractEntry(5, out);
  EXPECT_EQ(out, "Subject: s\n\nbody");
  fs::remove_all(dir);
}
