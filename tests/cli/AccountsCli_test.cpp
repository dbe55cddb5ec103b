// Runs the built brevilo-cli on a scratch data folder: accounts, settings, address book.
#include <gtest/gtest.h>

#include "accounts/TestFiles.h"
#include "support/RunCli.h"

namespace {

using brevilo::testing::CrLf;
using brevilo::testing::ReadBytes;
using brevilo::testing::TTempFolder;
using brevilo::testing::RunCli;
using brevilo::testing::WriteBytes;
using TRun = brevilo::testing::TCliRun;

class AccountsCli : public ::testing::Test {
 protected:
  TTempFolder dir;
  std::string data = dir / "data";

  // Runs the program with exact arguments and --data-dir appended.
  TRun Run(std::vector<std::string> args, const std::string& stdinText = "") {
    // --data-dir goes after the caller's own arguments, so every command works on this test's
    // scratch data folder.
    args.push_back("--data-dir");
    args.push_back(data);
    return RunCli(args, stdinText);
  }
};

TEST_F(AccountsCli, SettingsRoundTripAndRefuseLineBreaks) {
  EXPECT_EQ(Run({"settings", "get", "ZipByUTF8"}).out, "1\n");  // default on this platform
  EXPECT_EQ(Run({"settings", "get", "Some.ViewStyle"}).out, "Report\n");
  EXPECT_NE(Run({"settings", "get", "Unknown"}).status, 0);
  EXPECT_EQ(Run({"settings", "set", "User-Agent", "Test/1.0"}).status, 0);
  EXPECT_EQ(Run({"settings", "get", "user-agent"}).out, "Test/1.0\n");
  // A value holding CR LF must be refused; otherwise it could add a second line such as
  // DebugMode=1 to the settings file, and the DebugMode check below confirms nothing was added.
  EXPECT_NE(Run({"settings", "set", "User-Agent", "x\r\nDebugMode=1"}).status, 0);
  // A key holding '=' is refused as well.
  EXPECT_NE(Run({"settings", "set", "a=b", "1"}).status, 0);
  EXPECT_EQ(Run({"settings", "get", "DebugMode"}).out, "0\n");
  // Only the one accepted setting is stored. The file starts with the bytes "\xEF\xBB\xBF", its
  // line ends in CR LF, and none of the defaults read above are written out.
  EXPECT_EQ(ReadBytes(data + "/brevilo.ini"), "\xEF\xBB\xBFUser-Agent=Test/1.0\r\n");
}

TEST_F(AccountsCli, AccountListShowUidls) {
  ASSERT_EQ(Run({"account", "list"}).status, 0);  // creates the data and accounts folders
  // The account file is written by hand: a "{ Brevilo }" heading, key=value lines, a blank line,
  // then one UIDL per line, so uidls prints U1 and U2 and the JSON reports a UIDLCount of 2.
  WriteBytes(data + "/Accounts/home.txt",
             "\xEF\xBB\xBF" + CrLf({"{ Brevilo }", "DispName=自宅", "POP3Host=pop.example.jp", "POP3User=me",
                                    "POP3Login=POP3 by APOP over SSL", "", "U1", "U2"}));
  // Naming the file in AccountFileName makes it the current account, which the list marks with a
  // leading '*'.
  WriteBytes(data + "/brevilo.ini", "AccountFileName=home.txt\r\n");
  TRun list = Run({"account", "list"});
  EXPECT_EQ(list.out, "* home.txt\t自宅\tPOP3/TLS APOP me@pop.example.jp:110\tSMTP :25\n");
  TRun show = Run({"account", "show", "home.txt", "--json"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("\"DispName\": \"自宅\""), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\"UIDLCount\": 2"), std::string::npos);
  // "assword" matches both "Password" and "password", so no such key or text may appear anywhere
  // in the JSON.
  EXPECT_EQ(show.out.find("assword"), std::string::npos);
  EXPECT_EQ(Run({"account", "uidls", "home.txt"}).out, "U1\nU2\n");
  EXPECT_NE(Run({"account", "show", "missing.txt"}).status, 0);
}

TEST_F(AccountsCli, AddressBookSearchAndConvert) {
  EXPECT_NE(Run({"addressbook", "search", "x"}).status, 0);  // no book yet
  ::mkdir(data.c_str(), 0700);
  WriteBytes(data + "/AddressBook.txt",
             "\xEF\xBB\xBF" + CrLf({"* Brevilo, AddressBook", "Taro <taro@example.jp>,/Work/Dev", "hanako@example.jp,/Home"}));
  EXPECT_EQ(Run({"addressbook", "search", "--group", "Work", "--recursive"}).out, "Taro <taro@example.jp>,/Work/Dev\n");
  EXPECT_EQ(Run({"addressbook", "groups"}).out, "（指定無し）\n Work\n- Work/Dev\n Home\n");
  TRun conv = Run({"addressbook", "convert"});
  EXPECT_EQ(conv.status, 0) << conv.err;
  EXPECT_EQ(Run({"addressbook", "search", "TARO"}).out, "\"Taro<taro@example.jp>\",Work/Dev\n");
  EXPECT_EQ(Run({"addressbook", "translate", "TARO@example.jp"}).out, "Taro<TARO@example.jp>\n");
}

}  // namespace
