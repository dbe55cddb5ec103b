// Runs the built brevilo-cli on small message files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/RunCli.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

using brevilo::testing::kCliPath;
using brevilo::testing::RunCli;
using RunResult = brevilo::testing::TCliRun;

// Each test writes its messages into a fresh scratch folder, and Run passes the arguments straight
// to the program with optional standard input.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kCliPath)) << "build the brevilo-cli target first";
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string p = dir_ + "/" + name;
    // Binary mode keeps the CR LF bytes exactly as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") { return RunCli(args, input); }

  brevilo::testing::TScratchDir scratch_{"cli"};
  // Members initialise in declaration order, so scratch_ must stay declared before dir_, which
  // reads its path.
  std::string dir_ = scratch_.Path().string();
};

// The From name is an ISO-2022-JP encoded word, the Subject is folded across two lines as two
// encoded words, and Content-Type is folded. The tests expect decoded, unfolded output.
const std::string Message =
    "Received: from mx.example.com by mail.example.jp; Tue, 2 Jan 2024 10:00:05 +0900\r\n"
    "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>\r\n"
    "To: hanako@example.com\r\n"
    "Subject: =?UTF-8?B?5Lya6K2w44Gu?=\r\n"
    " =?UTF-8?B?5Lu2?=\r\n"
    "Date: Tue, 2 Jan 2024 09:58:00 +0900\r\n"
    "Content-Type: text/plain;\r\n"
    " charset=\"ISO-2022-JP\"\r\n"
    "\r\n"
    "body\r\n";

TEST_F(CliTest, HeaderPrintsDecodedDefaultFields) {
  const RunResult r = Run({"header", Write("m.eml", Message)});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no field names, Subject, From, To, Cc and Date print in that order. The absent Cc still
  // prints with an empty value, and Received is not shown.
  EXPECT_EQ(r.out,
            "Subject: 会議の件\n"
            "From: 山田 <yamada@example.jp>\n"
            "To: hanako@example.com\n"
            "Cc: \n"
            "Date: Tue, 2 Jan 2024 09:58:00 +0900\n");
}

TEST_F(CliTest, HeaderChosenFieldsRawAndJson) {
  const std::string path = Write("m.eml", Message);
  // Names match regardless of case and with or without the trailing colon, and each is printed as
  // it was asked for.
  RunResult r = Run({"header", path, "Subject:", "content-type"});
  EXPECT_EQ(r.out, "Subject: 会議の件\ncontent-type: text/plain; charset=\"ISO-2022-JP\"\n");

  r = Run({"header", "--raw", path, "Subject:"});
  // --raw prints the encoded words undecoded, joined with no space where the fold was.
  EXPECT_EQ(r.out, "Subject: =?UTF-8?B?5Lya6K2w44Gu?==?UTF-8?B?5Lu2?=\n");

  // JSON keys take the asked-for names without the colon, and quotes inside values are escaped.
  r = Run({"header", path, "--json", "Subject:", "Content-Type:"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"Subject\":\"会議の件\",\"Content-Type\":\"text/plain; charset=\\\"ISO-2022-JP\\\"\"}\n");
}

TEST_F(CliTest, HeaderFailsClearlyOnBadFiles) {
  // Each bad input must exit 1, print nothing on standard output and name the problem on standard
  // error. A header with no blank line after it counts as no header block, the same as an empty
  // file, and a folder is not a file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir_ + "/missing.eml", "cannot open"},
      {Write("nohdr.eml", "Subject: no blank line\r\n"), "no header block"},
      {Write("empty.eml", ""), "no header block"},
      {dir_, "not a file"},
  };
  for (const auto& [path, message] : cases) {
    const RunResult r = Run({"header", path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  // Calling header with no file also exits 1.
  EXPECT_EQ(Run({"header"}).status, 1);
}

TEST_F(CliTest, DecodeConvertsStandardInput) {
  // decode reads standard input in the named character set and writes the text as UTF-8; the set's
  // name is matched regardless of case.
  RunResult r = Run({"decode", "Shift_JIS"}, "\x93\xfa\x96\x7b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "日本");
  r = Run({"decode", "iso-2022-jp"}, "\x1b$BF|K\\\x1b(B");
  EXPECT_EQ(r.out, "日本");
  // decode without a character set exits 1.
  EXPECT_EQ(Run({"decode"}).status, 1);
}

}  // namespace
