#include <gtest/gtest.h>

#include "support/FixedZone.h"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/Address.h"
#include "mail/AtomicFile.h"
#include "mail/ViewItem.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

// Each test writes its message files into a fresh scratch directory.
class ViewItemFiles : public ::testing::Test {
 protected:
  // A failed write is recorded as a test failure, but the path is still returned so the test can
  // go on.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    return path;
  }
  brevilo::testing::TScratchDir scratch_{"viewitem"};
  fs::path dir_ = scratch_.Path();
};

// Copies the given lines into the header container that LoadFromHeader takes.
THeaderLines Lines(std::initializer_list<std::string> lines) { return THeaderLines(lines.begin(), lines.end()); }

// The delivery date comes from the Received line and the sent date from Date. Subject is split
// into two encoded words across a fold, Content-Type continues on a tab-folded line, and To holds
// a quoted display name with a comma in it.
const char kFullMessage[] =
    "Received: from mx by local; Tue, 2 Jan 2024 10:00:00 +0900 (JST)\r\n"
    "Date: Tue, 02 Jan 2024 09:55:00 +0900\r\n"
    "Subject: =?UTF-8?B?5pel5pys?=\r\n"
    " =?UTF-8?B?6Kqe?=\r\n"
    "From: \"Taro Yamada\" <taro@example.jp>\r\n"
    "To: a@example.com, \"B, Person\" <b@example.com>\r\n"
    "CC: c@example.com\r\n"
    "Reply-To: reply@example.jp\r\n"
    "Message-Id: <id1@example.jp>\r\n"
    "In-Reply-To: <id0@example.jp>\r\n"
    "Content-Type: text/plain;\r\n"
    "\tcharset=\"UTF-8\"\r\n"
    "X-Priority: 5\r\n"
    "Status: RO\r\n"
    "UnOpened: Yes\r\n"
    "Memo: ToDo: answer\r\n"
    "\r\n"
    "body\r\n";

}  // namespace

TEST_F(ViewItemFiles, LoadFillsEveryFieldAndSetsFileTimesToDelivery) {
  std::string path = Write("a.eml", kFullMessage);
  TViewItem item(path);
  // Before any load the state is 0 and the priority holds its default of 3.
  EXPECT_EQ(item.LoadState, 0);
  EXPECT_EQ(item.Priority, 3);
  ASSERT_TRUE(item.Load());
  EXPECT_EQ(item.LoadState, 1);
  EXPECT_EQ(item.Subject, "日本語");  // folded encoded words join without a space
  // Address lists are stored as quoted entries of the form "name <address>", while FromAddresses
  // and ToAddresses below give them unquoted with no space before the angle bracket.
  EXPECT_EQ(item.From, "\"Taro Yamada <taro@example.jp>\"");
  EXPECT_EQ(item.To, "\"a@example.com\",\"B, Person <b@example.com>\"");
  EXPECT_EQ(item.Cc, "\"c@example.com\"");
  EXPECT_EQ(item.ReplyTo, "reply@example.jp");
  EXPECT_EQ(item.MessageId, "<id1@example.jp>");
  EXPECT_EQ(item.InReplyTo, "<id0@example.jp>");
  // The tab continuation is joined to the first line with a single space.
  EXPECT_EQ(item.ContentType, "text/plain; charset=\"UTF-8\"");
  EXPECT_EQ(item.Priority, 5);
  EXPECT_EQ(item.Status, "RO");
  EXPECT_TRUE(item.Unopened);
  EXPECT_EQ(item.Memo, "ToDo: answer");
  // sizeof counts the terminating NUL of the array, hence the minus one.
  EXPECT_EQ(item.FileSize, static_cast<std::int64_t>(sizeof kFullMessage - 1));
  EXPECT_EQ(FormatDateTime(item.DeliveredDate), "2024/01/02 10:00:00");
  EXPECT_EQ(FormatDateTime(item.SentDate), "2024/01/02 09:55:00");
  EXPECT_EQ(item.FromAddresses(), "Taro Yamada<taro@example.jp>");
  EXPECT_EQ(item.ToAddresses(), "a@example.com,B, Person<b@example.com>");

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A successful load sets both the modification and the access time to the delivery date.
  EXPECT_EQ(st.st_mtime, LocalDateTimeToUnix(item.DeliveredDate));
  EXPECT_EQ(st.st_atime, LocalDateTimeToUnix(item.DeliveredDate));
}

// Fewer than three header lines, or no blank line after the header, makes the load fail; the state
// stays 0 and the file is not touched.
TEST_F(ViewItemFiles, ShortOrMissingHeaderStaysUnloadedAndUntouched) {
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"two-lines.eml", "Subject: x\r\nFrom: a@b\r\n\r\nbody"},
      {"no-blank-line.eml", "Subject: x\r\nFrom: a@b\r\nTo: c@d\r\n"},
  };
  for (const auto& c : cases) {
    std::string path = Write(c.name, c.bytes);
    // The times are first set to a known old value, so any change made by the load would show.
    timespec old[2] = {{1000000, 0}, {1000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    TViewItem item(path);
    EXPECT_FALSE(item.Load()) << c.name;
    EXPECT_EQ(item.LoadState, 0) << c.name;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000) << c.name;
  }
  // A file that does not exist fails in the same way.
  TViewItem missing((dir_ / "gone.eml").string());
  EXPECT_FALSE(missing.Load());
  EXPECT_EQ(missing.LoadState, 0);
}

TEST_F(ViewItemFiles, LoadedItemIsNotReadAgainUnlessForced) {
  std::string path = Write("a.eml", kFullMessage);
  TViewItem item(path);
  ASSERT_TRUE(item.Load());
  Write("a.eml", "Subject: changed\r\nFrom: x@y\r\nTo: z@w\r\n\r\n");
  // An item already loaded returns true without reading the file, so it keeps the old subject.
  EXPECT_TRUE(item.Load());
  EXPECT_EQ(item.Subject, "日本語");
  // Passing true forces a fresh read, which replaces the fields and the cached display forms.
  EXPECT_TRUE(item.Load(true));
  EXPECT_EQ(item.Subject, "changed");
  EXPECT_EQ(item.FromAddresses(), "x@y");  // display cache follows the reload
}

TEST(ViewItem, ArchiveMemberLoadsThroughTheReaderHook) {
  auto item = TViewItem::CreateInArchive("/data/mails.zip/m1.eml");
  EXPECT_TRUE(item->InArchive);
  item->FileSize = 1234;  // set by the archive loader
  // The hook is static and shared by all items; with none set, an archive member cannot load.
  TViewItem::ArchiveHeaderReader = nullptr;
  EXPECT_FALSE(item->Load());

  std::string asked;
  // The hook receives the item's full path, archive part included, and fills in the header text.
  // This header has no blank line and only three lines, but it still loads.
  TViewItem::ArchiveHeaderReader = [&](const std::string& name, std::string& header) {
    asked = name;
    header = "Subject: zipped\r\nFrom: a@b.c\r\nDate: Mon, 01 Jan 2024 00:00:00 +0000";
    return true;
  };
  EXPECT_TRUE(item->Load());
  // The hook is cleared at once so later tests do not call a lambda that holds references to this
  // test's locals.
  TViewItem::ArchiveHeaderReader = nullptr;
  EXPECT_EQ(asked, "/data/mails.zip/m1.eml");
  EXPECT_EQ(item->Subject, "zipped");
  // The size set by the archive loader survives, because no file is read.
  EXPECT_EQ(item->FileSize, 1234);
  EXPECT_EQ(item->LoadState, 1);
}

// Only a bare digit sets the priority; trailing text, a word, an empty value or a missing header
// leaves the default of 3. Yes, 1 or TRUE, in any case, set Unopened; anything else or a missing
// header clears it.
TEST(ViewItem, PriorityAndUnopenedValues) {
  struct Case {
    const char* priority;
    int expectedPriority;
    const char* unopened;
    bool expectedUnopened;
  } cases[] = {
      {"X-Priority: 1 (Highest)", 3, "UnOpened: yes", true},
      {"X-Priority: 5", 5, "UnOpened: YES", true},
      {"X-Priority: 1", 1, "UnOpened: 1", true},
      {"X-Priority: high", 3, "UnOpened: TRUE", true},
      {"X-Priority:", 3, "UnOpened: 0", false},
      {"X-Other: 1", 3, "UnOpened: maybe", false},
      {"X-Priority: 2", 2, "UnOpened: No", false},
      {"X-Priority: 4", 4, "X-Nothing: 1", false},
  };
  for (const auto& c : cases) {
    TViewItem item("x.eml");
    item.LoadFromHeader(Lines({"Subject: s", c.priority, c.unopened}));
    EXPECT_EQ(item.Priority, c.expectedPriority) << c.priority;
    EXPECT_EQ(item.Unopened, c.expectedUnopened) << c.unopened;
  }
}

// The memo is folded for case, width and kana before the test, so hiragana, katakana and
// half-width forms with a separate voiced mark all match. A memo counts when it is the word alone,
// or the word followed by a colon, the hyphenated spelling included; a space or a letter after it
// does not count.
TEST(ViewItem, IsToDoFoldsCaseWidthAndKana) {
  struct Case {
    const char* memo;
    bool todo;
  } cases[] = {
      {"とど:買い物", true},
      {"TODO", true},
      {"to-do: call", true},
      {"ＴｏＤｏ：", true},   // full-width forms
      {"トド", true},         // katakana
      {"ﾄﾄﾞ:メモ", true},     // half-width kana with a separate voiced mark
      {"とど", true},
      {"ToDo later", false},  // first five units are not "ToDo:"
      {"ToDoX", false},
      {"", false},
      {"memo", false},
  };
  for (const auto& c : cases) {
    TViewItem item("x.eml");
    item.Memo = c.memo;
    EXPECT_EQ(item.IsToDo(), c.todo) << c.memo;
  }
}

// Below 2 minutes the style is left alone and false is returned. From 2 minutes the text is blue,
// from 6 fuchsia and by 20 red, with bold added from 60 and underline from 120; a negative delay
// is red with neither.
TEST(ViewItem, DeliveryDelayStyleByMinutes) {
  struct Case {
    double minutes;
    bool changed;
    std::uint32_t color;
    bool bold, underline;
  } cases[] = {
      {1.99, false, 0x123456, false, false}, {2, true, ColorBlue, false, false},
      {5.99, true, ColorBlue, false, false}, {6, true, ColorFuchsia, false, false},
      {20, true, ColorRed, false, false},    {59.9, true, ColorRed, false, false},
      {60, true, ColorRed, true, false},     {119, true, ColorRed, true, false},
      {120, true, ColorRed, true, true},     {-30, true, ColorRed, false, false},
  };
  for (const auto& c : cases) {
    TViewItem item("x.eml");
    // Dates are day counts held in a double, so dividing minutes by 1440 gives days; 2 minutes is
    // about 0.00139 of a day.
    item.SentDate = 45000.5;
    // The tiny nudge away from zero keeps a value such as exactly 2 minutes from landing just
    // below its threshold through rounding.
    item.DeliveredDate = item.SentDate + c.minutes / (24 * 60) + (c.minutes >= 0 ? 1e-9 : -1e-9);
    TFontStyle style{0x123456, false, false};
    EXPECT_EQ(item.DeliveryDelayStyle(style), c.changed) << c.minutes;
    EXPECT_EQ(style.Color, c.color) << c.minutes;
    EXPECT_EQ(style.Bold, c.bold) << c.minutes;
    EXPECT_EQ(style.Underline, c.underline) << c.minutes;
  }
}

// Only the sender's address is compared, without regard to case, so a display name or a trailing
// comment does not matter; a From with no address matches nothing.
TEST(ViewItem, FromIsInListComparesTheSenderAddress) {
  struct Case {
    const char* from;
    bool found;
  } cases[] = {
      {"From: Taro <Taro@Example.JP>", true},
      {"From: taro@example.jp", true},
      {"From: taro@example.jp (Taro)", true},
      {"From: jiro@example.jp", false},
      {"From: undisclosed", false},
  };
  std::vector<std::string> list = {"someone@else.org", "taro@example.jp"};
  for (const auto& c : cases) {
    TViewItem item("x.eml");
    item.LoadFromHeader(Lines({"Subject: s", c.from}));
    EXPECT_EQ(item.FromIsInList(list), c.found) << c.from;
  }
}

// The loader finds every field in one walk over the lines; each field must be
// what its own lookup gives (first occurrence, prefix names, folding).
TEST(LoadFromHeader, OneWalkGivesWhatEachFieldLookupGives) {
  // The rows test that the first occurrence wins, that field names match without regard to case,
  // that a longer name such as To-Do or Fromage is not taken for To or From, and that folded lines
  // are joined. Received lines with and without a date check where the delivery date comes from.
  const std::vector<THeaderLines> headers = {
      // Every header has a usable date: without one both sides take the current time.
      Lines({"date: Mon, 01 Jan 2024 09:00:00 +0000", "subject: first", "SUBJECT: second",
             "To-Do: not a To field", "to: a@x,", "\tb@y",
             "Content-Type: text/plain;", " charset=us-ascii", "cc: c@z", "CC: later@z"}),
      Lines({"Received: no date here", "Received: from x; Tue, 2 Jan 2024 10:00:00 +0900",
             "Date: Mon, 01 Jan 2024 09:00:00 +0000", "Reply-To: =?UTF-8?B?5pel?= <r@x>",
             "Memo: To-Do: call", "Message-Id: <m@x>", "Status: RO", "Sender: s@x"}),
      Lines({"Date: Mon, 01 Jan 2024 09:00:00 +0000", "Subject: =?UTF-8?B?5pel5pys?=", " =?UTF-8?B?6Kqe?=",
             "X-Priority: 1 (Highest)", "UnOpened: 1", "In-Reply-To: <p@x>", "Fromage: not From", "From: f@x"}),
      Lines({"Received: (qmail); 2 Jan 2024 10:00:00", "Date: Tue, 2 Jan 2024 10:00:00 +0900", "Subject:",
             "From:", "X-Priority: 2"}),
      // Encoded words split across folds, a bad charset, a quoted comma, a long value.
      Lines({"Date: Mon, 01 Jan 2024 09:00:00 +0000", "Subject: =?UTF-8?B?5pel?=", "\t=?UTF-8?B?5pys?= tail",
             "From: =?UTF-8?B?5bGx55Sw?=", " <y@x>, \"Q, R\" <q@x>", "To: =?bogus?B?YQ==?= <b@x>",
             "CC: " + std::string(3000, 'c') + "@x", "Content-Type: text/plain;", "\tcharset=\"UTF-8\"",
             "Memo:  spaced  ", "Subject: later"}),
  };
  // Each field that LoadFromHeader sets must equal what the separate lookup and decoder give for
  // the same header.
  for (size_t k = 0; k < headers.size(); ++k) {
    const THeaderLines& h = headers[k];
    TViewItem item("x.eml");
    ASSERT_TRUE(item.LoadFromHeader(h));
    EXPECT_EQ(item.Subject, DecodeHeaderText(FindHeader(h, "Subject:", false))) << k;
    EXPECT_EQ(item.DeliveredDate, MailDate(h, true)) << k;
    EXPECT_EQ(item.SentDate, MailDate(h, false)) << k;
    EXPECT_EQ(item.From, DecodeAddressList(FindHeader(h, "From:", false))) << k;
    EXPECT_EQ(item.Sender, DecodeAddressList(FindHeader(h, "Sender:", false))) << k;
    EXPECT_EQ(item.To, DecodeAddressList(FindHeader(h, "To:", false))) << k;
    EXPECT_EQ(item.Cc, DecodeAddressList(FindHeader(h, "CC:", false))) << k;
    EXPECT_EQ(item.ReplyTo, DecodeHeaderText(FindHeader(h, "Reply-To:", false))) << k;
    EXPECT_EQ(item.MessageId, FindHeader(h, "Message-Id:", false)) << k;
    EXPECT_EQ(item.InReplyTo, FindHeader(h, "In-Reply-To:", false)) << k;
    EXPECT_EQ(item.ContentType, FindHeader(h, "Content-Type:", true)) << k;
    EXPECT_EQ(item.Priority, ParsePriorityValue(FindHeader(h, "X-Priority:", true))) << k;
    EXPECT_EQ(item.Status, FindHeader(h, "Status:", true)) << k;
    EXPECT_EQ(item.Unopened, ParseUnopenedValue(FindHeader(h, "UnOpened:", true))) << k;
    EXPECT_EQ(item.Memo, FindHeader(h, "Memo:", true)) << k;
  }
  // Spot checks that the cases above exercise what they claim to.
  TViewItem item("x.eml");
  item.LoadFromHeader(headers[0]);
  EXPECT_EQ(item.Subject, "first");
  EXPECT_EQ(item.To, "\"a@x\",\"b@y\"");
  EXPECT_EQ(item.Cc, "\"c@z\"");
}

// The texts a load sets live in one block the item owns; copies, moves,
// single-field edits and a reload must each leave every field readable and
// right (ASan reports a text read after its block went).
TEST(ViewItemTexts, BlockSurvivesCopiesMovesEditsAndReloads) {
  // The fields set here live in one block owned by the item, while Cc stays empty.
  const std::vector<std::string> header = {"Subject: =?UTF-8?B?5p2l6YCx44Gu5omT44Gh5ZCI44KP44Gb?=",
                                           "From: Alice <a@example.jp>", "To: b@example.jp", "Memo: ToDo",
                                           "Message-Id: <1@x>", "Date: Wed, 16 Dec 2026 08:00:00 +0000"};
  // Each item lives on the heap, so it can be destroyed while a copy or a moved-to item is still
  // checked.
  auto loaded = [&] {
    auto item = std::make_unique<TViewItem>("x.eml");
    item->LoadFromHeader(THeaderLines(header.begin(), header.end()));
    return item;
  };
  auto expectFields = [](const TViewItem& item, std::string_view memo) {
    EXPECT_EQ(item.Subject, "来週の打ち合わせ");
    EXPECT_EQ(item.From, "\"Alice <a@example.jp>\"");  // address lists are kept quoted
    EXPECT_EQ(item.To, "\"b@example.jp\"");
    EXPECT_EQ(item.MessageId, "<1@x>");
    EXPECT_EQ(item.Memo, memo);
    EXPECT_TRUE(item.Cc.empty());
    // An empty field still gives a NUL-terminated empty C string.
    EXPECT_STREQ(item.Cc.c_str(), "");
    // A field's text is NUL-terminated even though it sits inside the shared block.
    EXPECT_EQ(item.Subject.c_str()[item.Subject.size()], '\0');
  };
  auto item = loaded();
  expectFields(*item, "ToDo");

  // Destroying the original right after copying shows the copy does not read the original's block.
  TViewItem copy = *item;  // owns its texts one by one
  item.reset();
  expectFields(copy, "ToDo");

  auto source = loaded();
  // The moved-to item keeps working after the source is destroyed.
  TViewItem moved = std::move(*source);  // takes the block with the texts
  source.reset();
  expectFields(moved, "ToDo");

  // Assigning one field gives it its own text while the other fields stay in the block.
  moved.Memo = "done";  // one field on its own, the rest still in the block
  expectFields(moved, "done");
  // Copy assignment replaces the moved-to item's block and fields with copies of the copy's texts.
  moved = copy;  // assignment over a block
  expectFields(moved, "ToDo");

  // Set from its own texts, lent and owned alike: each is copied before any goes.
  auto reload = loaded();
  reload->Memo = "edited";
  // The views point into the item's own storage, both the block and the separately held memo, so
  // SetTexts must copy every text before it frees any.
  std::string_view same[TViewItem::TextFieldCount];
  // TextFields is an array of member pointers, TextFieldCount long, so each text field can be read
  // by index.
  for (size_t k = 0; k < TViewItem::TextFieldCount; ++k) same[k] = (*reload).*TViewItem::TextFields[k];
  reload->SetTexts(same);
  expectFields(*reload, "edited");

  // A field moved out of its item keeps its text after the item is gone.
  auto owner = loaded();
  // The moved-out text owns its characters, so it stays valid after its item is destroyed.
  TItemText subject = std::move(owner->Subject);
  owner.reset();
  EXPECT_EQ(subject, "来週の打ち合わせ");
}
