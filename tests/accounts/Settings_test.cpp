/*
 * Tests the settings layer: how flag values are read, how name=value lines are read, replaced,
 * appended and removed in a settings file, how the data folder is set up, and how store paths
 * under the Documents folder are written with a leading star. The data folder tests change
 * process-wide state through InitDataFolder and environment variables, so later tests run against
 * those values.
 */
#include "accounts/Settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "accounts/DataFolder.h"
#include "accounts/TestFiles.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

using testing::CrLf;
using testing::ReadBytes;
using testing::TTempFolder;
using testing::WriteBytes;

TEST(SettingsFlags, ValuesReadAsTrueOrFalse) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {{"1", true},   {"on", true},  {"TRUE", true}, {"yes", true}, {"Yes", true},
               {"2", false},  {"0", false},  {"no", false},  {"", false},   {" yes", false}};
  // Only "1", "on", "yes" and "true" count as true, in any letter case; "2" is false, and " yes"
  // is false because the leading space is not trimmed.
  for (const auto& c : cases) EXPECT_EQ(ParseFlag(c.value), c.expected) << c.value;

  TTempFolder dir;
  TSettingsFile s(dir / "brevilo.ini");
  // Nothing has been written yet, so the default comes back.
  EXPECT_TRUE(s.ReadFlag("DebugMode", true));  // missing file: the default
  WriteBytes(s.Path(), CrLf({"debugmode=yes", "DebugMode=0", "Show_MainMenu=", "Forward_ReplyTo=2"}));
  EXPECT_TRUE(s.ReadFlag("DebugMode", false));  // first line wins, name case ignored
  EXPECT_FALSE(s.ReadFlag("Show_MainMenu", true));  // present but empty counts as a value
  EXPECT_FALSE(s.ReadFlag("Forward_ReplyTo", true));
  // No line names ZipByUTF8, so the value is the default passed in.
  EXPECT_TRUE(s.ReadFlag("ZipByUTF8", kDefaultZipByUTF8));
}

TEST(SettingsFile, WriteReplacesAppendsAndRemoves) {
  TTempFolder dir;
  TSettingsFile s(dir / "brevilo.ini");
  // UTF-16 file written by something else: read by its BOM, rewritten as UTF-8 with BOM.
  WriteBytes(s.Path(), testing::AsciiToUtf16LeBom(CrLf({"[x]", "path=/a", "Other=1", "PATH=/b"})));
  // Both "path=/a" and "PATH=/b" match "Path", and the first one wins; the "[x]" line is kept as
  // an ordinary line.
  EXPECT_EQ(s.ReadSetting("Path", "def"), "/a");
  EXPECT_EQ(s.ReadSetting("Missing", "def"), "def");

  // A value that holds '=' is stored whole. Only the first matching line is replaced, and its name
  // is written in the caller's case, so "path=/a" becomes "Path=/c=d" while the later "PATH=/b"
  // stays.
  ASSERT_TRUE(s.WriteSetting("Path", "/c=d"));
  EXPECT_EQ(ReadBytes(s.Path()).substr(0, 3), "\xEF\xBB\xBF");
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadTextLines(lines, s.Path()));
  EXPECT_EQ(lines, (std::vector<std::string>{"[x]", "Path=/c=d", "Other=1", "PATH=/b"}));
  EXPECT_EQ(s.ReadSetting("path", ""), "/c=d");

  // A name that is not in the file is appended as a new last line, and flags are written as "1" or
  // "0".
  ASSERT_TRUE(s.WriteFlag("DebugMode", true));
  EXPECT_EQ(s.ReadSetting("DebugMode", ""), "1");
  ASSERT_TRUE(s.WriteFlag("DebugMode", false));
  EXPECT_EQ(s.ReadSetting("DebugMode", ""), "0");

  // An empty value removes the line, and its duplicates, so the default shows again.
  ASSERT_TRUE(s.WriteSetting("Path", ""));
  EXPECT_EQ(s.ReadSetting("Path", "def"), "def");
  ASSERT_TRUE(LoadTextLines(lines, s.Path()));
  // Both "Path=/c=d" and "PATH=/b" are gone, so the name is removed in every case spelling.
  EXPECT_EQ(lines, (std::vector<std::string>{"[x]", "Other=1", "DebugMode=0"}));

  TSettingsFile bad(dir / "no/such/folder/brevilo.ini");
  // The folder is not created, so the write reports failure.
  EXPECT_FALSE(bad.WriteSetting("Path", "x"));
}

TEST(DataFolderSetup, OverrideCreatesFoldersAndNamesFiles) {
  TTempFolder dir;
  std::string data = dir / "deep/er/data";
  // The trailing slash is dropped: DataFolder() returns the path without it, and both folders are
  // created.
  ASSERT_TRUE(InitDataFolder(data + "/"));
  EXPECT_EQ(DataFolder(), data);
  EXPECT_TRUE(FolderExists(data));
  EXPECT_EQ(AccountsFolder(), data + "/Accounts");
  EXPECT_TRUE(FolderExists(AccountsFolder()));
  EXPECT_EQ(SettingsFilePath(), data + "/brevilo.ini");

  // With no file given, these calls use SettingsFilePath() from the InitDataFolder call above.
  ASSERT_TRUE(WriteSetting("AccountFileName", "a.txt"));
  EXPECT_EQ(ReadSetting("accountfilename", ""), "a.txt");
  EXPECT_TRUE(FileExists(data + "/brevilo.ini"));
}

TEST(DataFolderSetup, DefaultIsBesideProgramOrXdg) {
  std::string exe = ProgramFilePath();
  ASSERT_FALSE(exe.empty());
  TTempFolder dir;
  ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  std::string def = DefaultDataFolder();
  std::string beside = exe.substr(0, exe.rfind('/')) + "/brevilo.dat";
  // Either location is accepted, because which one the code picks does not depend on anything this
  // test sets.
  EXPECT_TRUE(def == beside || def == dir / "brevilo") << def;
}

TEST(StorePathSetting, DocumentsPrefixBecomesStar) {
  TTempFolder home;
  ::setenv("HOME", home.Path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
  // With no user-dirs.dirs file under XDG_CONFIG_HOME, the Documents folder is HOME/Documents.
  EXPECT_EQ(DocumentsFolder(), home / "Documents");
  EXPECT_EQ(EncodeStorePath(home / "Documents/Mail"), "*Mail");
  EXPECT_EQ(EncodeStorePath("/srv/mail"), "/srv/mail");
  EXPECT_EQ(DecodeStorePath("*Mail"), home / "Documents/Mail");
  // An empty stored path decodes to the Documents folder with a trailing slash.
  EXPECT_EQ(DecodeStorePath(""), home / "Documents/");

  CreateFolders(home / "cfg");
  // The user-dirs.dirs entry takes over, and $HOME is expanded to the HOME set above.
  WriteBytes(home / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DocumentsFolder(), home / "Dokumente");
}

}  // namespace
}  // namespace brevilo
