/*
 * Checks how mail dates are parsed and how calendar values are converted. Date and Received fields
 * are read into UTC calendar values and encoded as day counts with fractions. Those values are
 * converted between UTC, local time and Unix seconds under chosen time zones. MailDate picks which
 * header field to trust and falls back to the current time. ZoneTest changes the TZ variable for a
 * test and restores it afterwards, because the local-time results depend on it.
 */
#include "mail/MailDate.h"
#include "mail/ZoneOffset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace brevilo {
namespace {

// Formats the calendar fields other than milliseconds so that mismatches read as plain dates in
// test output.
std::string Show(const TCalendar& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

// Runs a test body under the given time zone and restores the old one.
class ZoneTest : public ::testing::Test {
 protected:
  // tzset makes the C library reread TZ; without it, local-time calls could keep the previous
  // zone.
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Records whether TZ was set at all, so TearDown can tell an unset variable from an empty one.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (old) oldZone_ = old;
  }
  // Restores or removes TZ and calls tzset again, so later tests see the original zone.
  void TearDown() override {
    if (hadZone_) setenv("TZ", oldZone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

// Results are UTC. For example, 23:59:59 on 29 Feb at -0001 adds one minute and rolls over to 1
// March at 00:00:59, which also checks leap-year handling.
TEST(ParseDateField, FixedPositionsAndNumericZone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Mon, 1 Jan 2024 09:05:00 +0900", "2024-01-01 00:05:00"},
      {"Mon, 01 Jan 2024 09:05:00 +0900", "2024-01-01 00:05:00"},
      {"1 Jan 2024 00:30:00 +0100", "2023-12-31 23:30:00"},
      {"Tue, 2 Jan 2024 10:00:00 -0530", "2024-01-02 15:30:00"},
      {"2 jan 2024 10:00:00 +0000", "2024-01-02 10:00:00"},
      {"2 Feb 2024 10:00:00 GMT", "2024-02-02 10:00:00"},
      {"2 Mar 2024 10:00:00 JST", "2024-03-02 10:00:00"},   // named zones count as UTC
      {"2 Jly 2024 10:00:00 +0000", "2024-01-02 10:00:00"},  // unknown month is January
      {"29 Feb 2024 23:59:59 -0001", "2024-03-01 00:00:59"},
      {"2 Dec 2024 10:00:00 +09:00", "2024-12-02 10:00:00"},  // zone is not hhmm
  };
  // Only the formatted fields are compared, so milliseconds are not checked here.
  for (const auto& [value, utc] : cases) EXPECT_EQ(Show(ParseDateField(value)), utc) << value;
}

// A two-digit year, day 0, too few fields, an empty value and a day past the month's end all give
// a calendar that IsValidCalendar rejects.
TEST(ParseDateField, UnusableValuesDoNotMakeValidDates) {
  for (const char* value : {"1 Jan 24 09:05:00 +0900", "0 Jan 2024 09:05:00", "5", "Jan 2024", "",
                            "31 Feb 2024 10:00:00 +0900"})
    EXPECT_FALSE(IsValidCalendar(ParseDateField(value))) << value;
}

// The date comes after the last semicolon. A lone "(JST)" comment is taken as +0900, so 10:00
// becomes 01:00 UTC, while "(GMT)" leaves the time as it is. Folded CRLF and tab whitespace before
// the date are skipped.
TEST(ParseReceivedDate, DatePartAfterLastSemicolon) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"from mx.example.jp by mail.example.com; Tue, 2 Jan 2024 10:00:00 +0900 (JST)", "2024-01-02 01:00:00"},
      {"by a; Tue, 2 Jan 2024 10:00:00 (JST)", "2024-01-02 01:00:00"},
      {"by a; Tue, 2 Jan 2024 10:00:00 (GMT)", "2024-01-02 10:00:00"},
      {"by a; 2 Jly 2024 10:00:00 +0000", "2024-07-02 10:00:00"},
      {"by a; 2 7 2024 10:00:00 +0000", "2024-07-02 10:00:00"},
      {"by a; 1 JAN 2024 08:00:00 -0500 (EST)", "2024-01-01 13:00:00"},
      {"from a (b [192.0.2.1])\tby c with ESMTP id x;\r\n\tSat, 30 Dec 2023 23:30:00 -0100", "2023-12-31 00:30:00"},
      {"by a; 2 Jan 2024 10:00:00 X 1", "2024-01-02 10:00:00"},  // 7th token not a number
  };
  for (const auto& [value, utc] : cases) {
    TCalendar c;
    // ASSERT stops this case as soon as parsing fails, so the calendar is printed only when it was
    // filled.
    ASSERT_TRUE(ParseReceivedDate(value, c)) << value;
    EXPECT_EQ(Show(c), utc) << value;
  }
}

TEST(ParseReceivedDate, Failures) {
  // The last value is built with an explicit length of 26 so that the NUL and the text after it
  // stay in the string.
  for (const std::string& value : std::vector<std::string>{
           "by mx.example.jp id 12345", "by a; 31 Feb 2024 10:00:00 +0900", "by a; 2 Jan 2024 10:00",
        "by a; 2 Foo 2024 10:00:00 +0900", "by a; 2 Jan 2024 24:00:00 +0900", "by a; 32 Jan 2024 10:00:00",
        "by a; 2 Jan 0 10:00:00 +0900", "", std::string("by a; 2 Jan\0 2024 10:00:00", 26)}) {
    TCalendar c;
    EXPECT_FALSE(ParseReceivedDate(value, c)) << value;
  }
}

// Month names match in any case, and anything unknown, including an empty name, gives 1.
TEST(MonthFromName, AnyCaseAndDefault) {
  EXPECT_EQ(MonthFromName("jan"), 1);
  EXPECT_EQ(MonthFromName("DEC"), 12);
  EXPECT_EQ(MonthFromName("Sep"), 9);
  EXPECT_EQ(MonthFromName("Jly"), 1);
  EXPECT_EQ(MonthFromName(""), 1);
}

TEST(Calendar, EncodeDecodeAndFormat) {
  // Dates count days from 1899-12-30 as day 0, so 2024-01-01 is day 45292 and noon adds 0.5.
  EXPECT_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
  EXPECT_EQ(EncodeDateTime({2024, 1, 1}), 45292.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({2024, 1, 1, 12, 0, 0, 0}), 45292.5);
  // The round trips cover a leap-day end with milliseconds, early 1900, a time before day 0 and
  // the last second of year 9999.
  for (const TCalendar c : {TCalendar{2024, 2, 29, 23, 59, 59, 999}, TCalendar{1900, 3, 1, 0, 0, 1, 0},
                            TCalendar{1899, 12, 29, 6, 0, 0, 0}, TCalendar{9999, 12, 31, 23, 59, 59, 0}}) {
    const TCalendar back = DecodeDateTime(EncodeDateTime(c));
    EXPECT_EQ(Show(back), Show(c));
    EXPECT_EQ(back.millisecond, c.millisecond);
  }
  // The display format is "yyyy/mm/dd hh:mm:ss".
  EXPECT_EQ(FormatDateTime(EncodeDateTime({2024, 3, 5, 14, 30, 15, 0})), "2024/03/05 14:30:15");
  EXPECT_TRUE(IsValidCalendar({2024, 2, 29}));
  // 1900 is not a leap year, while 2000 is, and hour 24 is out of range.
  EXPECT_FALSE(IsValidCalendar({2023, 2, 29}));
  EXPECT_FALSE(IsValidCalendar({1900, 2, 29}));
  EXPECT_TRUE(IsValidCalendar({2000, 2, 29}));
  EXPECT_FALSE(IsValidCalendar({2024, 1, 1, 24}));
}

// Berlin is one hour ahead of UTC in winter and two in summer; 01:00 UTC on 2024-03-31 maps
// straight to 03:00, since 02:xx local does not exist that day.
TEST_F(ZoneTest, UtcToLocalFollowsDaylightSaving) {
  SetZone("Europe/Berlin");
  EXPECT_EQ(FormatDateTime(UtcCalendarToLocal({2024, 1, 15, 12, 0, 0, 0})), "2024/01/15 13:00:00");
  EXPECT_EQ(FormatDateTime(UtcCalendarToLocal({2024, 7, 15, 12, 0, 0, 0})), "2024/07/15 14:00:00");
  // The switch to summer time on 2024-03-31 happens at 01:00 UTC.
  EXPECT_EQ(FormatDateTime(UtcCalendarToLocal({2024, 3, 31, 0, 59, 0, 0})), "2024/03/31 01:59:00");
  EXPECT_EQ(FormatDateTime(UtcCalendarToLocal({2024, 3, 31, 1, 0, 0, 0})), "2024/03/31 03:00:00");
  SetZone("Asia/Tokyo");
  EXPECT_EQ(FormatDateTime(UtcCalendarToLocal({2023, 12, 31, 15, 0, 0, 0})), "2024/01/01 00:00:00");
}

// The per-day offsets agree with the C library's at every moment, across
// daylight-saving changes, half-hour zones and old rules, on a first look
// and from what is kept, and nothing kept survives a change of zone.
TEST_F(ZoneTest, KeptOffsetsMatchTheLibraryAcrossChangesAndZones) {
  const char* zones[] = {"Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "Asia/Tokyo", "JST-9"};
  // The second round repeats every zone after the first has run through them all.
  for (int round = 0; round < 2; ++round) {
    for (const char* zone : zones) {
      SetZone(zone);
      // 1940 to 2040 in steps of a little over three days, so that every
      // hour of the day and every change of rules comes up.
      for (std::time_t t = -946771200; t < 2208988800; t += 3 * 86400 + 3593) {
        // The extra probes at half an hour and five hours later catch half-hour zones and changes
        // that fall between steps.
        for (std::time_t at : {t, t + 1800, t + 3600 * 5}) {
          std::tm local{};
          ASSERT_TRUE(localtime_r(&at, &local));
          long offset = 0;
          ASSERT_TRUE(LocalZoneOffset(at, offset));
          // tm_gmtoff is the library's offset east of UTC in seconds, so both sides use the same
          // unit and sign.
          ASSERT_EQ(offset, local.tm_gmtoff) << zone << " at " << at << " round " << round;
        }
      }
    }
  }
}

TEST_F(ZoneTest, UnixConversionsRoundTrip) {
  SetZone("Europe/Berlin");
  // 1720000000 seconds is 09:46:40 UTC, which is 11:46:40 in Berlin summer time.
  const std::time_t t = 1720000000;  // 2024-07-03 09:46:40 UTC
  const TDateTime local = UnixToLocalDateTime(t);
  EXPECT_EQ(FormatDateTime(local), "2024/07/03 11:46:40");
  EXPECT_EQ(LocalDateTimeToUnix(local), t);
  // Winter time, and the first second of summer time.
  for (std::time_t u : {std::time_t(1704067200), std::time_t(1711846800), std::time_t(1711846799)})
    EXPECT_EQ(LocalDateTimeToUnix(UnixToLocalDateTime(u)), u) << u;
}

TEST_F(ZoneTest, MailDatePrefersFirstParsableReceived) {
  SetZone("Asia/Tokyo");
  // The first Received field has no date and is skipped. The second, folded onto a tab-indented
  // line, is the first one that parses.
  const THeaderLines lines = SplitHeaderLines(
      "Received: from relay by mx.example.jp with LMTP id abc\r\n"
      "Received: from a.example.com by relay.example.jp;\r\n"
      "\tTue, 2 Jan 2024 10:00:05 +0900 (JST)\r\n"
      "Received: by a.example.com; Tue, 2 Jan 2024 09:00:00 +0900\r\n"
      "Date: Tue, 2 Jan 2024 09:58:00 +0900\r\n");
  // With preferReceived the relay's 10:00:05 wins; without it the Date field's 09:58 is used.
  EXPECT_EQ(FormatDateTime(MailDate(lines, true)), "2024/01/02 10:00:05");
  EXPECT_EQ(FormatDateTime(MailDate(lines, false)), "2024/01/02 09:58:00");
  // Without a parsable Received field the Date field decides.
  const THeaderLines dateOnly = {"Received: by host id 1", "Date: Mon, 1 Jul 2024 12:00:00 +0000"};
  // 12:00 UTC becomes 21:00 in Tokyo and, under the next zone, 14:00 in Berlin summer time, so the
  // result is local time.
  EXPECT_EQ(FormatDateTime(MailDate(dateOnly, true)), "2024/07/01 21:00:00");
  SetZone("Europe/Berlin");
  EXPECT_EQ(FormatDateTime(MailDate(dateOnly, true)), "2024/07/01 14:00:00");
}

TEST_F(ZoneTest, MailDateFallsBackToNow) {
  SetZone("Asia/Tokyo");
  const std::vector<THeaderLines> headers = {
      {"Subject: no dates"},
      {"Date: unknown"},
      {"Date: Mon, 1 Jan 24 09:05:00 +0900"},  // two-digit year
      {"Date: 0 Jan 2024 09:05:00 +0900"},
      {"Received: garbage 1 2", "Date:"},
  };
  // Every header set is tried both with and without preferring Received, and in both modes it must
  // fall back to the current time.
  for (const auto& lines : headers) {
    for (bool preferReceived : {true, false}) {
      const TDateTime before = NowLocal();
      const TDateTime got = MailDate(lines, preferReceived);
      const TDateTime after = NowLocal();
      // The result must lie between two readings of the clock taken around the call, with a
      // tolerance of 1e-9 of a day for rounding.
      EXPECT_GE(got, before - 1e-9) << lines[0];
      EXPECT_LE(got, after + 1e-9) << lines[0];
    }
  }
}

}  // namespace
}  // namespace brevilo
