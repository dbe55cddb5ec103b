// The protocol readers, fed one byte at a time: a reply completes exactly at
// its last byte, never earlier, whatever it contains, and the limits refuse
// what would make memory grow without end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "transport/ImapResponse.h"
#include "transport/Pop3Reply.h"
#include "transport/SmtpReply.h"

namespace brevilo {
namespace {

using TState = TReplyReader::TState;
using TMake = std::function<std::unique_ptr<TReplyReader>()>;

// Checks the POP3, SMTP and IMAP reply readers by rescanning ever longer prefixes of an input, the
// way a receive buffer grows. Scan must report More until the reply's last byte, then Done,
// Refused or Failed, with End at that byte. Each reader is built fresh through a TMake factory, so
// no state carries over between cases or between the byte-by-byte pass and the whole-input pass. A
// second test caps line and reply sizes and expects Failed with an error text. A third checks
// which unasked replies MayPrecedeCommand accepts, and the SMTP extension and IMAP capability
// lookups.
TMake Pop3(bool multi) {
  return [multi] { return std::make_unique<TPop3ReplyReader>(multi); };
}
TMake Smtp() {
  return [] { return std::make_unique<TSmtpReplyReader>(); };
}
// The tag and the continuation flag are captured by value, so each call builds an independent
// reader for that tag. With continuation true, the reader also completes on a "+" line, as the
// continuation cases below show.
TMake Imap(std::string tag, bool continuation = false) {
  return [tag, continuation] { return std::make_unique<TImapResponseReader>(tag, continuation); };
}

struct TCase {
  const char* name;
  TMake make;
  std::string input;
  // The verdict expected once end bytes have been seen: Done for a finished reply, Refused for a
  // tagged NO.
  TState state;
  size_t end;  // where the reply ends (the byte count at which it completes)
};

TEST(ReplyReaders, CompleteExactlyAtTheLastByteOfTheReplyWhenFedByteByByte) {
  const std::string literal = "a1 OK fake\r\n";  // a tagged line inside message text
  // The literal {12} announces exactly the 12 bytes of literal, so the reader must skip them by
  // count. The tagged-looking "a1 OK" inside them must not end the reply; only the final "a1 OK
  // done" does.
  const std::string fetch = "* 1 FETCH (UID 5 RFC822 {12}\r\n" + literal + ")\r\na1 OK done\r\n";
  // Worked end for "pop3 multi-line": 5 + 6 + 4 + 4 + 3 = 22 bytes through ".\r\n", and "trail"
  // lies beyond. In "imap other tag is not ours", "a10 OK\r\n" (8 bytes) must not match tag a1, so
  // the reply ends at 8 + 7 = 15. A refused multi-line POP3 command ends after its status line, at
  // 11.
  const TCase cases[] = {
      {"pop3 status", Pop3(false), "+OK hi\r\nnext", TState::Done, 8},
      {"pop3 refusal", Pop3(false), "-ERR no\r\n", TState::Done, 9},
      {"pop3 multi-line", Pop3(true), "+OK\r\nline\r\n..\r\n.x\r\n.\r\ntrail", TState::Done, 22},
      {"pop3 multi-line refused", Pop3(true), "-ERR gone\r\n.\r\n", TState::Done, 11},
      {"pop3 empty list", Pop3(true), "+OK\r\n.\r\n", TState::Done, 8},
      {"smtp multi-line", Smtp(), "250-a\r\n250-b\r\n250 c\r\nx", TState::Done, 21},
      {"smtp bare code", Smtp(), "250\r\n", TState::Done, 5},
      {"smtp refusal", Smtp(), "535 5.7.8 no\r\n", TState::Done, 14},
      {"imap greeting", Imap(""), "* OK hi\r\n* 1 EXISTS\r\n", TState::Done, 9},
      {"imap literal hides a tagged line", Imap("a1"), fetch + "* extra", TState::Done, fetch.size()},
      {"imap non-synchronising literal", Imap("a1"), "* 1 FETCH (BODY {3+}\r\nabc)\r\na1 OK\r\n", TState::Done, 35},
      {"imap tagged NO", Imap("a1"), "* BYE\r\na1 NO bad\r\n", TState::Refused, 18},
      {"imap other tag is not ours", Imap("a1"), "a10 OK\r\na1 OK\r\n", TState::Done, 15},
      {"imap continuation", Imap("a1", true), "+ Y2hhbA==\r\n", TState::Done, 12},
      {"imap refused continuation", Imap("a1", true), "a1 NO no\r\n", TState::Refused, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = c.make();
    // Each call passes the whole prefix of k bytes, not only the new byte, so the verdict must not
    // depend on how the bytes were split.
    for (size_t k = 1; k <= c.input.size(); ++k) {
      TState s = reader->Scan(std::string_view(c.input).substr(0, k));
      // ASSERT ends the whole test at the first early completion, because every later check would
      // be meaningless.
      if (k < c.end) {
        ASSERT_EQ(s, TState::More) << "completed early at byte " << k;
        continue;
      }
      // The verdict and End are checked only at byte end, and then the loop stops, so bytes after
      // the reply such as "next" or "* extra" are never fed.
      EXPECT_EQ(s, c.state);
      EXPECT_EQ(reader->End(), c.end);
      break;
    }
    // All bytes at once give the same answer.
    auto whole = c.make();
    EXPECT_EQ(whole->Scan(c.input), c.state);
    EXPECT_EQ(whole->End(), c.end);
  }
  // A separate reader checks that the literal's offset and length, found while scanning, cut out
  // exactly the 12 bytes announced by {12}.
  TImapResponseReader r("a1", false);
  ASSERT_EQ(r.Scan(fetch), TState::Done);
  ASSERT_TRUE(r.HaveLiteral());
  EXPECT_EQ(fetch.substr(r.LiteralStart(), r.LiteralLength()), literal);
}

// Each reader gets MaxLineBytes 64 and MaxReplyBytes 1 MiB. An unfinished status or response line
// over 64 bytes must fail, and so must a literal size over the cap, including forty 9s. A long
// line inside a POP3 multi-line body only keeps the state at More.
TEST(ReplyReaders, LimitsRefuseHugeLiteralsAndEndlessLinesButNotLongMessageLines) {
  struct TLimitCase {
    const char* name;
    TMake make;
    std::string input;
    bool fails;
    std::string error;
  } cases[] = {
      {"literal of gigabytes", Imap("a1"), "* 1 FETCH (RFC822 {5000000000}\r\n", true, "literal of 5000000000 bytes"},
      {"literal with endless digits", Imap("a1"), "* 1 FETCH (RFC822 {" + std::string(40, '9') + "}\r\n", true,
       "literal of 999"},
      {"imap line without end", Imap("a1"), "* " + std::string(100, 'x'), true, "longer than 64 bytes"},
      {"pop3 status line without end", Pop3(true), "+OK " + std::string(100, 'x'), true, "longer than 64 bytes"},
      {"smtp line without end", Smtp(), "250-ok\r\n250-" + std::string(100, 'x'), true, "longer than 64 bytes"},
      {"pop3 long message line", Pop3(true), "+OK\r\n" + std::string(100, 'x'), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = c.make();
    reader->MaxLineBytes = 64;
    reader->MaxReplyBytes = 1 << 20;
    TState last = TState::More;
    // Feeding stops at the first state other than More, so the verdict checked is the one reached
    // with the fewest bytes.
    for (size_t k = 1; k <= c.input.size() && last == TState::More; ++k)
      last = reader->Scan(std::string_view(c.input).substr(0, k));
    EXPECT_EQ(last, c.fails ? TState::Failed : TState::More);
    if (c.fails) {
      EXPECT_NE(reader->Error().find(c.error), std::string::npos) << reader->Error();
      // rfind with start position 0 tests that the error text begins with "ERROR: ".
      EXPECT_EQ(reader->Error().rfind("ERROR: ", 0), 0u);
    }
  }
}

// MayPrecedeCommand accepts empty input or untagged IMAP lines only. A tagged line, a "+"
// continuation, and any POP3 or SMTP reply give false.
TEST(ReplyReaders, WhatMayComeUnaskedAndWhatServersOffer) {
  TImapResponseReader imap("a1", false);
  EXPECT_TRUE(imap.MayPrecedeCommand(""));
  EXPECT_TRUE(imap.MayPrecedeCommand("* 3 EXISTS\r\n* 1 RECENT\r\n"));
  EXPECT_FALSE(imap.MayPrecedeCommand("* 3 EXISTS\r\na2 OK done\r\n"));
  EXPECT_FALSE(imap.MayPrecedeCommand("+ go ahead\r\n"));
  EXPECT_FALSE(TPop3ReplyReader(false).MayPrecedeCommand("+OK\r\n"));
  EXPECT_FALSE(TSmtpReplyReader().MayPrecedeCommand("250 ok\r\n"));

  // The extension must be the first word of an EHLO line, matched without regard to case and as a
  // whole word. A prefix ("X-"), a suffix ("X") or a word after AUTH does not count.
  EXPECT_TRUE(SmtpExtensionOffered("250-test\r\n250-starttls\r\n250 8BITMIME\r\n", "STARTTLS"));
  EXPECT_TRUE(SmtpExtensionOffered("250 STARTTLS\r\n", "STARTTLS"));
  EXPECT_FALSE(SmtpExtensionOffered("250-test\r\n250 X-STARTTLS\r\n", "STARTTLS"));
  EXPECT_FALSE(SmtpExtensionOffered("250-test\r\n250 AUTH PLAIN STARTTLS\r\n", "STARTTLS"));
  EXPECT_FALSE(SmtpExtensionOffered("250 STARTTLSX\r\n", "STARTTLS"));

  // Only a CAPABILITY line counts, matched without regard to case; the same word in OK text is
  // ignored.
  EXPECT_TRUE(ImapCapabilityListed("* CAPABILITY IMAP4rev1 starttls AUTH=PLAIN\r\na1 OK\r\n", "STARTTLS"));
  EXPECT_FALSE(ImapCapabilityListed("* CAPABILITY IMAP4rev1 X-STARTTLS\r\na1 OK\r\n", "STARTTLS"));
  EXPECT_FALSE(ImapCapabilityListed("* OK STARTTLS\r\na1 OK STARTTLS\r\n", "STARTTLS"));
}

}  // namespace
}  // namespace brevilo
