// The server mailbox's byte rules: stored texts, sizes and folder lists.
#include "transport/MailboxDownload.h"

#include <gtest/gtest.h>


namespace brevilo {
namespace {

TEST(StoredText, Pop3KeepsTheSendersLinesAndPeriods) {
  // The lines are joined with CRLF as given; a final "." is kept and nothing is unstuffed. The
  // true flag prepends "UnOpened: Yes".
  EXPECT_EQ(Pop3StoredText({"Subject: a", "", "ends with a period.", "."}, true),
            "UnOpened: Yes\r\nSubject: a\r\n\r\nends with a period.\r\n.\r\n");
  EXPECT_EQ(Pop3StoredText({"x"}, false), "x\r\n");
}

TEST(StoredText, ImapUsesTheLiteralOrStripsTheFetchFraming) {
  // When a literal is given, it is stored as it is and the FETCH lines are ignored.
  EXPECT_EQ(ImapStoredText({"* 1 FETCH (UID 5 RFC822 {3}", "abc)", "t.0004 OK done"}, "a\r\nb", "t.0004", true),
            "UnOpened: Yes\r\na\r\nb");
  // Without a literal: first line, tagged line and closing ")" go.
  EXPECT_EQ(ImapStoredText({"* 1 FETCH (RFC822 {9}", "Subject: x", "", "body", ")", "t.0004 OK Fetch completed"},
                           "", "t.0004", false),
            "Subject: x\r\n\r\nbody\r\n");
}

TEST(ServerSizes, ListLineAndFetchCodes) {
  // The size is the second field of the LIST line; a field that is not a number gives -1.
  EXPECT_EQ(Pop3ListSize("3 1234"), 1234);
  EXPECT_EQ(Pop3ListSize("3 x"), -1);
  struct Case {
    std::vector<std::string> frecv;
    long long size;
  } cases[] = {{{"* 1 FETCH (UID 9 RFC822.SIZE 4711 RFC822.HEADER {10}"}, 4711},
               {{}, -4},
               {{"* 1 FETCH (UID 9)"}, -3},
               {{"* 1 FETCH (rfc822.size 12"}, -2},
               {{"* 1 FETCH (RFC822.SIZE abc RFC822.HEADER"}, -1}};
  for (const auto& c : cases) EXPECT_EQ(ImapFetchSize(c.frecv), c.size);
}

TEST(FolderList, NamesFromListLinesAndTheDefaultChoice) {
  // Quoted names lose their quotes, atoms are kept, a modified UTF-7 name stays undecoded, and the
  // tagged line is skipped.
  auto names = ParseFolderList({"* LIST (\\HasNoChildren) \".\" \"Sent Items\"", "* LIST (\\HasNoChildren) \".\" INBOX",
                                "* LIST () \"/\" &ZeVnLIqe-", "x OK done"});
  EXPECT_EQ(names, (std::vector<std::string>{"Sent Items", "INBOX", "&ZeVnLIqe-"}));
  // INBOX is the default wherever it appears; without it the first folder is chosen, and an empty
  // list gives -1.
  EXPECT_EQ(DefaultFolderIndex(names), 1);
  EXPECT_EQ(DefaultFolderIndex({"INBOX", "x"}), 0);
  EXPECT_EQ(DefaultFolderIndex({"a", "b"}), 0);
  EXPECT_EQ(DefaultFolderIndex({}), -1);
}

}  // namespace
}  // namespace brevilo
