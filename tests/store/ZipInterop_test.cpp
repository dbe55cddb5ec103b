// Archives written by other tools open here, and ours pass their checks.
#include <gtest/gtest.h>

#include <map>

#include "store/StoreTestFiles.h"
#include "store/ZipperTov.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Whole sample mails are appended until the text reaches 400,000 bytes, so every call returns the
// same text to compare against.
std::string BigText() {
  std::string text;
  while (text.size() < 400000) text += SampleMail("big", 40);
  return text;
}

// name -> content of every member read back through our reader.
std::map<std::string, std::string> ReadAll(const std::string& path) {
  // map::operator[] creates the slot that ExtractEntry fills; if a name occurs twice, the later
  // member's bytes are kept.
  std::map<std::string, std::string> members;
  auto r = OpenArchive(path);
  for (size_t i = 0; i < r->Entries().size(); ++i) r->ExtractEntry(i, members[r->Entries()[i].ArchiveFileName]);
  return members;
}

}  // namespace

TEST(ZipInterop, ArchivesOfInfoZipOpen) {
  fs::path dir = FreshDir("zipi_infozip");
  fs::create_directories(dir / "in" / "sub");
  WriteBytes(dir / "in" / "a.eml", SampleMail("a"));
  WriteBytes(dir / "in" / "empty.eml", "");
  WriteBytes(dir / "in" / "sub" / "big.eml", BigText());
  WriteBytes(dir / "in" / "\xE6\x97\xA5\xE6\x9C\xAC.eml", "x");  // stored as UTF-8 without flag bit 11
  // -6 deflates and -0 stores, so both methods are read back; -X leaves out extra file attributes.
  for (const char* level : {"-6", "-0"}) {
    SCOPED_TRACE(level);
    const std::string zip = (dir / (std::string("iz") + level + ".zip")).string();
    // The C.UTF-8 locale makes zip take the name's bytes as they are; zip -r also stores an entry
    // for the sub folder.
    ASSERT_EQ(RunQuiet("cd " + Quote((dir / "in").string()) + " && LC_ALL=C.UTF-8 zip -q -r -X " + level + " " + Quote(zip) + " ."), 0);
    auto members = ReadAll(zip);
    EXPECT_EQ(members["a.eml"], SampleMail("a"));
    EXPECT_EQ(members["empty.eml"], "");
    EXPECT_EQ(members["sub/big.eml"], BigText());
    EXPECT_EQ(members["\xE6\x97\xA5\xE6\x9C\xAC.eml"], "x");
    // The mail listing counts only the four .eml members.
    EXPECT_EQ(ListArchiveMailMembers(zip).size(), 4u);
  }
  fs::remove_all(dir);
}

TEST(ZipInterop, ArchivesOfPythonZipfileOpen) {
  fs::path dir = FreshDir("zipi_python");
  const std::string zip = (dir / "py.zip").string();
  // Python writes the non-ASCII name as UTF-8 and sets bit 11 for it; the two ASCII names get no
  // flag.
  const std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
      "  z.writestr('stored.eml','Subject: s\\r\\n\\r\\nbody',compress_type=zipfile.ZIP_STORED)\n"
      "  z.writestr('deflated.eml','Subject: d\\r\\n\\r\\n'+'text '*2000,compress_type=zipfile.ZIP_DEFLATED)\n"
      "  z.writestr('\\u65e5\\u672c.eml','Subject: j\\r\\n\\r\\nx',compress_type=zipfile.ZIP_DEFLATED)\n";
  WriteBytes(dir / "make.py", script);
  ASSERT_EQ(RunQuiet("python3 " + Quote((dir / "make.py").string()) + " " + Quote(zip)), 0);
  auto members = ReadAll(zip);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members["stored.eml"], "Subject: s\r\n\r\nbody");
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "text ";
  EXPECT_EQ(members["deflated.eml"], "Subject: d\r\n\r\n" + text);
  EXPECT_EQ(members["\xE6\x97\xA5\xE6\x9C\xAC.eml"], "Subject: j\r\n\r\nx");
  // The lookup ignores ASCII case, so DEFLATED.eml finds deflated.eml.
  EXPECT_EQ(ReadArchiveMemberHeader(zip, "DEFLATED.eml"), "Subject: d");
  fs::remove_all(dir);
}

TEST(ZipInterop, OurArchivesPassUnzipAndPythonChecks) {
  fs::path dir = FreshDir("zipi_ours");
  WriteBytes(dir / "a.eml", SampleMail("a"));
  WriteBytes(dir / "empty.eml", "");
  WriteBytes(dir / "big.eml", BigText());
  const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC.eml";
  setenv("LC_ALL", "ja_JP.UTF-8", 1);  // the system code page is CP932 on both sides
  // The same three files are written once with UTF-8 names and once in the system code page.
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    TZipper z;
    z.FileName = (dir / (utf8 ? "u.zip" : "a.zip")).string();
    z.UseUTF8 = utf8;
    z.InMemSize = 100000;  // big.eml goes through the temporary file
    z.AddFile((dir / "a.eml").string(), name);
    z.AddFile((dir / "empty.eml").string(), "empty.eml");
    z.AddFile((dir / "big.eml").string(), "big.eml");
    ASSERT_EQ(z.ZipAllFiles(), 3u);
    // unzip -t and Python's zipfile -t both check every member's CRC and return nonzero for a bad
    // archive.
    EXPECT_EQ(RunQuiet("unzip -tq " + Quote(z.FileName)), 0);
    EXPECT_EQ(RunQuiet("python3 -m zipfile -t " + Quote(z.FileName)), 0);
    // Python decodes names by bit 11 (UTF-8) or as CP437: with bit 11 it sees our name.
    const std::string check = "python3 -c \"import zipfile,sys; n=zipfile.ZipFile(sys.argv[1]).namelist(); "
                              "sys.exit(0 if n[0]=='\\u65e5\\u672c.eml' else 1)\" " + Quote(z.FileName);
    EXPECT_EQ(RunQuiet(check), utf8 ? 0 : 1);
    // Our own reader gets the name back in both modes.
    auto members = ReadAll(z.FileName);
    EXPECT_EQ(members[name], SampleMail("a"));
    EXPECT_EQ(members["big.eml"], BigText());
  }
  // Restores the locale so that later tests in the process do not run under ja_JP.
  unsetenv("LC_ALL");
  fs::remove_all(dir);
}
