// Runs brevilo-cli show / import / mark on small message files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mail/AtomicFile.h"
#include "mail/MailDate.h"
#include "support/RunCli.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using brevilo::ReadWholeFile;
using brevilo::WriteFileAtomic;

namespace {

using brevilo::testing::kCliPath;
using TRun = brevilo::testing::TCliRun;

// Runs in Japan time so the shown dates are fixed.
TRun Cli(const std::vector<std::string>& args) {
  // Each argument is shell-quoted, so names with spaces or Japanese text reach the program intact.
  return brevilo::testing::RunCliShell(brevilo::testing::ShellQuoteAll(args), "TZ=JST-9 ");
}

// A mixed message holding a plain/HTML alternative and a base64 PDF attachment. The HTML has an
// uppercase <SCRIPT> start tag with no end tag, and the Received time is later than Date, so the
// sent and delivered times differ.
const char kMultipart[] =
    "Received: by mx; Tue, 5 Mar 2024 14:30:15 +0900\r\n"
    "Date: Tue, 5 Mar 2024 14:20:00 +0900\r\n"
    "Subject: =?UTF-8?B?5pel5pys?= report\r\n"
    "From: \"Taro\" <taro@example.jp>\r\n"
    "To: a@example.com\r\n"
    "UnOpened: Yes\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: multipart/alternative; boundary=\"YY\"\r\n"
    "\r\n"
    "--YY\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "plain body\r\n"
    "--YY\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n"
    "\r\n"
    "<p>hi</p><SCRIPT type=x>\r\n"
    "--YY--\r\n"
    "--XX\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERg==\r\n"
    "--XX--\r\n";

class CliFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kCliPath)) << "build the brevilo-cli target first";
    // folder is the target for imports and the source that one test zips.
    fs::create_directories(dir_ / "folder");
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // Both helpers record a failed write or read as a test failure but carry on, returning the
    // path or whatever data was read.
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    return path;
  }
  static std::string Read(const std::string& path) {
    std::string data;
    EXPECT_TRUE(ReadWholeFile(path, data));
    return data;
  }
  brevilo::testing::TScratchDir scratch_{"cli_viewitem"};
  // dir_ reads scratch_'s path, so scratch_ must stay declared first.
  fs::path dir_ = scratch_.Path();
};

}  // namespace

TEST_F(CliFiles, ShowListsFieldsPartsTextAndScreening) {
  std::string path = Write("m.eml", kMultipart);
  TRun run = Cli({"show", path, "--parts", "--text"});
  ASSERT_EQ(run.status, 0);
  // priority is 3 with no X-Priority field, delivered comes from Received and sent from Date.
  // Parts are indented by depth with the attachment's name in brackets, and text is taken from the
  // plain part.
  for (const char* line : {"subject: 日本 report\n", "from: Taro<taro@example.jp>\n", "to: a@example.com\n",
                           "unread: yes\n", "priority: 3\n", "sent: 2024/03/05 14:20:00\n",
                           "delivered: 2024/03/05 14:30:15\n", "attachments: a.pdf\n",
                           "html-screen: 1 (script-start)\n", "    multipart/alternative; boundary=\"YY\"\n",
                           "      text/plain; charset=us-ascii\n", "    application/pdf; name=\"a.pdf\"  [a.pdf]\n",
                           "text:\nplain body\r\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n--- in ---\n" << run.out;
  // sizeof counts the string's terminating NUL, hence the - 1, so the size shown must equal the
  // file's byte count.
  EXPECT_EQ(run.out.find("size: " + std::to_string(sizeof kMultipart - 1) + "\n") != std::string::npos, true);

  TRun json = Cli({"show", path, "--json"});
  ASSERT_EQ(json.status, 0);
  for (const char* part : {"{\"subject\":\"日本 report\"", "\"unread\":true", "\"attachments\":[\"a.pdf\"]",
                           "\"html-screen\":1,", "\"delivered\":\"2024/03/05 14:30:15\""})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n--- in ---\n" << json.out;
  // Without --text the JSON holds no text key, and the output ends with a newline.
  EXPECT_EQ(json.out.find("\"text\""), std::string::npos);
  EXPECT_EQ(json.out.back(), '\n');

  EXPECT_EQ(Cli({"show", (dir_ / "missing.eml").string()}).status, 1);
  // A header with no blank line after it exits 1.
  EXPECT_EQ(Cli({"show", Write("nohead.eml", "Subject: x\r\nno blank line")}).status, 1);
}

// A header of a line or two still shows what it holds.
TEST_F(CliFiles, ShowReadsShortHeaders) {
  // One header uses CR LF and has a single line; the other uses LF only and has two lines. Both
  // must show the subject and the body.
  const struct {
    const char* name;
    const char* bytes;
    const char* line;
  } cases[] = {
      {"one.eml", "Subject: one line\r\n\r\nbody", "subject: one line\n"},
      {"two.eml", "From: a@example.jp\nSubject: two lines\n\nbody", "subject: two lines\n"},
  };
  for (const auto& c : cases) {
    TRun run = Cli({"show", Write(c.name, c.bytes), "--text"});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("text:\nbody"), std::string::npos) << run.out;
  }
}

// An HTML-only message: --text gives its text form, --html its source.
TEST_F(CliFiles, ShowHtmlOnlyMessage) {
  const std::string path = Write("html.eml",
                                 "Subject: news\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                 "<html><body><h1>\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B</h1>"
                                 "<p>see <a href=\"https://x.example/\">here</a></p><script>x()</script></body></html>\r\n");
  TRun text = Cli({"show", path, "--text"});
  ASSERT_EQ(text.status, 0) << text.err;
  // From the HTML, --text gives the heading, a blank line, then the link text followed by its URL
  // in angle brackets; the html section is left out.
  EXPECT_NE(text.out.find("text:\n\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B\r\n\r\nsee here <https://x.example/>\r\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("<h1>"), std::string::npos);
  EXPECT_EQ(text.out.find("html:"), std::string::npos);
  TRun html = Cli({"show", path, "--html"});
  ASSERT_EQ(html.status, 0) << html.err;
  // With both a start and an end script tag, the screen line reads 3 and names both.
  EXPECT_NE(html.out.find("html-screen: 3 (script-start, script-end)\n"), std::string::npos) << html.out;
  EXPECT_NE(html.out.find("html:\n<html><body><h1>"), std::string::npos) << html.out;
  // --json with --html and --text gives both the html and the text key.
  TRun json = Cli({"show", path, "--json", "--html", "--text"});
  EXPECT_NE(json.out.find("\"html\":\"<html><body><h1>"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"text\":\"\xE3\x81\x8A"), std::string::npos) << json.out;
}

// Members of an archive are listed with their own header (LF-only files
// included) and shown as ARCHIVE.zip/MEMBER.
TEST_F(CliFiles, ListAndShowArchiveMembers) {
  Write("folder/m.eml", kMultipart);
  // lf.eml uses LF only. Its X-Priority and Memo lines come after the blank line, so they are body
  // text: the list shows no memo and no high priority.
  Write("folder/lf.eml",
        "Subject: lf only\nFrom: b@example.jp\nDate: Tue, 5 Mar 2024 10:00:00 +0900\n\nX-Priority: 1\nMemo: body\n");
  const std::string zip = (dir_ / "mails.zip").string();
  ASSERT_EQ(Cli({"zip", zip, (dir_ / "folder").string()}).status, 0);

  TRun list = Cli({"list", zip, "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\"file\": \"lf.eml\", \"subject\": \"lf only\", \"from\": \"b@example.jp\""),
            std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"memo\": \"\", \"unread\": false, \"highPriority\": false"), std::string::npos)
      << list.out;

  // An archive member is addressed as the archive path, '/', then the member's name.
  TRun show = Cli({"show", zip + "/m.eml", "--parts", "--text"});
  ASSERT_EQ(show.status, 0) << show.err;
  for (const char* line : {"subject: 日本 report\n", "attachments: a.pdf\n", "html-screen: 1 (script-start)\n",
                           "      text/plain; charset=us-ascii\n", "text:\nplain body\r\n",
                           "delivered: 2024/03/05 14:30:15\n"})
    EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n--- in ---\n" << show.out;
  EXPECT_NE(show.out.find("size: " + std::to_string(sizeof kMultipart - 1) + "\n"), std::string::npos);
  // Member names match regardless of case: LF.eml finds lf.eml.
  TRun lf = Cli({"show", zip + "/LF.eml", "--json"});
  ASSERT_EQ(lf.status, 0) << lf.err;
  EXPECT_NE(lf.out.find("\"memo\":\"\""), std::string::npos) << lf.out;
  // A member name absent from the archive exits 1.
  EXPECT_EQ(Cli({"show", zip + "/missing.eml"}).status, 1);
}

TEST_F(CliFiles, ImportKeepsEveryDifferentMessage) {
  std::string first = Write("1.eml", kMultipart);
  std::string second = Write("2.eml", std::string(kMultipart) + "extra epilogue\r\n");
  std::string folder = (dir_ / "folder").string();
  // Imports first, second, then first again. The file name is built from the header, so second,
  // which differs only in its epilogue, gets " (2)", while the repeated first reports the existing
  // file.
  TRun run = Cli({"import", folder, first, second, first});
  ASSERT_EQ(run.status, 0);
  std::string stem = folder + "/24c05oncv.日本 report";
  EXPECT_EQ(run.out, stem + ".eml\n" + stem + " (2).eml\n" + stem + ".eml\n");
  // The " (2)" file holds second's bytes unchanged.
  EXPECT_EQ(Read(stem + " (2).eml"), std::string(kMultipart) + "extra epilogue\r\n");

  // A missing source file gives status 1, but the files after it are still imported and their
  // paths printed.
  TRun partial = Cli({"import", folder, (dir_ / "missing.eml").string(), first});
  EXPECT_EQ(partial.status, 1);
  EXPECT_EQ(partial.out, stem + ".eml\n");
  // A destination folder that does not exist exits 1.
  EXPECT_EQ(Cli({"import", (dir_ / "nofolder").string(), first}).status, 1);
}

TEST_F(CliFiles, MarkRewritesTheHeaderAndKeepsTheDeliveryTime) {
  std::string path = Write("m.eml",
                           "Received: by mx; Tue, 5 Mar 2024 14:30:15 +0900\n"
                           "Subject: s\nUnOpened: 1\nX-Priority: 5\n\nbody\n");
  // Each step works on the file left by the one before, so the expected headers build up. --read
  // removes the UnOpened line, and the values the command writes have no space after the colon.
  // X-Priority is replaced where it stands, the memo is trimmed, an empty memo removes the field,
  // and header lines become CR LF while the body keeps its LF.
  struct Step {
    std::vector<std::string> args;
    std::string header;
  } steps[] = {
      {{"--read"}, "Received: by mx; Tue, 5 Mar 2024 14:30:15 +0900\r\nSubject: s\r\nX-Priority: 5\r\n"},
      {{"--unread", "--priority", "high"},
       "Received: by mx; Tue, 5 Mar 2024 14:30:15 +0900\r\nSubject: s\r\nUnOpened:Yes\r\nX-Priority:1\r\n"},
      {{"--memo", "  note  "},
       "Received: by mx; Tue, 5 Mar 2024 14:30:15 +0900\r\nSubject: s\r\nUnOpened:Yes\r\nX-Priority:1\r\nMemo:note\r\n"},
      {{"--memo", "", "--priority", "normal"},
       "Received: by mx; Tue, 5 Mar 2024 14:30:15 +0900\r\nSubject: s\r\nUnOpened:Yes\r\nX-Priority:3\r\n"},
  };
  // Sets the zone in this process too, so LocalDateTimeToUnix turns the Received time into the
  // same instant the commands compute.
  setenv("TZ", "JST-9", 1);  // the zone the commands run in
  tzset();
  const time_t delivered = brevilo::LocalDateTimeToUnix(brevilo::EncodeDateTime({2024, 3, 5, 14, 30, 15, 0}));
  for (const auto& step : steps) {
    std::vector<std::string> args = {"mark", path};
    args.insert(args.end(), step.args.begin(), step.args.end());
    ASSERT_EQ(Cli(args).status, 0) << step.args[0];
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // After every step the file's modification time must equal the Received time, 2024/03/05
    // 14:30:15 in that zone.
    EXPECT_EQ(st.st_mtime, delivered);
    EXPECT_EQ(Read(path), step.header + "\r\nbody\n") << step.args[0];
  }

  std::string noHeader = Write("bad.eml", "Subject: s\nno blank line");
  // No header block, an unknown priority, --read with --unread, and no change at all must each
  // exit 1.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"mark", noHeader, "--read"},
           {"mark", path, "--priority", "urgent"},
           {"mark", path, "--read", "--unread"},
           {"mark", path}}) {
    EXPECT_EQ(Cli(args).status, 1) << args.back();
  }
  // The failed mark leaves the file's bytes exactly as they were.
  EXPECT_EQ(Read(noHeader), "Subject: s\nno blank line");
}
