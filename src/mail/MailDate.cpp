// Sent and delivery dates of a message, and the day-count calendar helpers.
#include "mail/MailDate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mail/TextCompare.h"
#include "mail/ZoneOffset.h"

namespace brevilo {
namespace {

constexpr double MsPerDay = 86400000.0;
// Days from 1970-01-01 to the day-count origin 1899-12-30.
constexpr long long UnixEpochDay = 25569;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whole text as a signed decimal integer; false for anything else.
bool ParseInt(std::string_view s, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
    if (v > 0x7FFFFFFF) return false;
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

int IntOr(std::string_view s, int fallback) {
  int v;
  return ParseInt(s, v) ? v : fallback;
}

// 1-based, inclusive positions of a fixed-layout value; missing bytes are simply absent.
std::string_view Positions(std::string_view s, size_t from, size_t to) {
  if (from > s.size()) return {};
  return s.substr(from - 1, to - from + 1);
}

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// Zone hhmm (truncating divisions) subtracted from a valid written time.
TCalendar ApplyZone(const TCalendar& written, int zone) {
  if (zone == 0) return written;
  const int minutes = (zone / 100) * 60 + (zone % 100);
  return DecodeDateTime(EncodeDateTime(written) - minutes / 1440.0);
}

TDateTime FromTm(const std::tm& tm, int millisecond) {
  TCalendar c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  c.millisecond = millisecond;
  return EncodeDateTime(c);
}

// Value of every "Received:" field in header order, unfolded with spaces.
std::vector<std::string> ReceivedValues(const THeaderLines& lines) {
  std::vector<std::string> values;
  constexpr std::string_view name = "Received:";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!AsciiStartsWithIgnoreCase(lines[i], name)) continue;
    std::string value(std::string_view(lines[i]).substr(name.size()));
    for (size_t k = i + 1; k < lines.size() && !lines[k].empty() && (lines[k][0] == ' ' || lines[k][0] == '\t'); ++k) {
      value += ' ';
      value += TrimHeaderText(std::string_view(lines[k]).substr(1));
    }
    values.push_back(TrimHeaderText(value));
  }
  return values;
}

}  // namespace

int MonthFromName(std::string_view name) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (AsciiEqualsIgnoreCase(name, names[i])) return i + 1;
  return 1;
}

bool IsValidCalendar(const TCalendar& c) {
  return c.year >= 1 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= DaysInMonth(c.year, c.month) && c.hour >= 0 && c.hour < 24 && c.minute >= 0 &&
         c.minute < 60 && c.second >= 0 && c.second < 60 && c.millisecond >= 0 && c.millisecond < 1000;
}

TDateTime EncodeDateTime(const TCalendar& c) {
  const long long day = DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) + UnixEpochDay;
  const double ms = ((c.hour * 60.0 + c.minute) * 60.0 + c.second) * 1000.0 + c.millisecond;
  return static_cast<double>(day) + ms / MsPerDay;
}

TCalendar DecodeDateTime(TDateTime t) {
  TCalendar c;
  if (!std::isfinite(t) || std::fabs(t) > 4.0e6) return c;  // far outside any calendar we show
  long long day = static_cast<long long>(std::floor(t));
  long long ms = std::llround((t - static_cast<double>(day)) * MsPerDay);
  if (ms >= static_cast<long long>(MsPerDay)) {
    ++day;
    ms = 0;
  }
  CivilFromDays(day - UnixEpochDay, c.year, c.month, c.day);
  c.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  c.second = static_cast<int>(ms % 60);
  ms /= 60;
  c.minute = static_cast<int>(ms % 60);
  c.hour = static_cast<int>(ms / 60);
  return c;
}

// Seconds since the epoch of calendar fields read as UTC.
static std::time_t TimegmOf(const TCalendar& c) {
  // A real calendar date needs no normalising: plain arithmetic (timegm is
  // costly, and this runs twice for every message of a folder).
  if (IsValidCalendar(c))
    return static_cast<std::time_t>(DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day))) *
               86400 +
           c.hour * 3600 + c.minute * 60 + c.second;
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  return timegm(&tm);
}

TDateTime UtcCalendarToLocal(const TCalendar& utc) {
  const std::time_t t = TimegmOf(utc);
  long offset = 0;
  if (!LocalZoneOffset(t, offset)) return EncodeDateTime(utc);
  // The local fields are the UTC fields of the moment moved by the offset.
  const long long local = static_cast<long long>(t) + offset;
  const long long day = local / 86400 - (local % 86400 < 0);
  const long long second = local - day * 86400;
  TCalendar c;
  CivilFromDays(day, c.year, c.month, c.day);
  c.hour = static_cast<int>(second / 3600);
  c.minute = static_cast<int>(second / 60 % 60);
  c.second = static_cast<int>(second % 60);
  c.millisecond = utc.millisecond;
  return EncodeDateTime(c);
}

TDateTime NowLocal() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  return FromTm(local, static_cast<int>(ts.tv_nsec / 1000000));
}

std::time_t LocalDateTimeToUnix(TDateTime localTime) {
  // mktime would re-check the zone file on every call (a stat per message when
  // a folder loads); the zone offset from localtime_r gives the same answer.
  const std::time_t asUtc = TimegmOf(DecodeDateTime(localTime));
  long offset = 0;
  if (!LocalZoneOffset(asUtc, offset)) return asUtc;
  const std::time_t guess = asUtc - offset;
  if (!LocalZoneOffset(guess, offset)) return guess;
  // Across a daylight-saving change the offset at the guess decides.
  return asUtc - offset;
}

TDateTime UnixToLocalDateTime(std::time_t t) {
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return FromTm(local, 0);
}

void AppendDateTime(std::string& out, TDateTime t) {
  const TCalendar c = DecodeDateTime(t);
  if (c.year < 0 || c.year > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    out += buf;
    return;
  }
  // Every row of a listing shows a date: digits by hand, not through printf.
  char buf[19];
  auto two = [&](int at, int v) {
    buf[at] = static_cast<char>('0' + v / 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, c.year / 100);
  two(2, c.year % 100);
  buf[4] = '/';
  two(5, c.month);
  buf[7] = '/';
  two(8, c.day);
  buf[10] = ' ';
  two(11, c.hour);
  buf[13] = ':';
  two(14, c.minute);
  buf[16] = ':';
  two(17, c.second);
  out.append(buf, sizeof buf);
}

std::string FormatDateTime(TDateTime t) {
  std::string out;
  AppendDateTime(out, t);
  return out;
}

TCalendar ParseDateField(std::string_view value) {
  TCalendar c;
  size_t first = 0;
  while (first < value.size() && !IsDigit(value[first])) ++first;
  std::string_view s = value.substr(first);
  c.day = IntOr(TrimView(s.substr(0, 2)), 0);
  const size_t space = s.find(' ');
  if (space != std::string_view::npos) s.remove_prefix(space + 1);
  c.month = MonthFromName(s.substr(0, 3));
  c.year = IntOr(Positions(s, 5, 8), 0);
  c.hour = IntOr(Positions(s, 10, 11), 0);
  c.minute = IntOr(Positions(s, 13, 14), 0);
  c.second = IntOr(Positions(s, 16, 17), 0);
  std::string_view rest = s.size() > 18 ? TrimView(s.substr(18)) : std::string_view{};
  int zone = 0;
  if (rest.size() > 1 && (rest[0] == '+' || rest[0] == '-')) zone = IntOr(rest.substr(0, 5), 0);
  // Out-of-range fields stay as written so that callers can see the date is unusable.
  if (zone != 0 && IsValidCalendar(c)) c = ApplyZone(c, zone);
  return c;
}

bool ParseReceivedDate(std::string_view value, TCalendar& utc) {
  // The text ends at a NUL; control bytes act as blanks, which the trimming
  // and the token split below already treat them as.
  std::string_view s = value.substr(0, value.find('\0'));
  // The date is after the last ";": searched from the end, as a Received
  // value runs to a hundred bytes and more.
  if (const void* semi = s.empty() ? nullptr : memrchr(s.data(), ';', s.size()))
    s.remove_prefix(static_cast<size_t>(static_cast<const char*>(semi) - s.data()) + 1);
  s = TrimView(s);
  size_t firstDigit = 0;
  while (firstDigit < s.size() && !IsDigit(s[firstDigit])) ++firstDigit;
  s.remove_prefix(firstDigit);
  size_t lastDigit = s.size();
  while (lastDigit > 0 && !IsDigit(s[lastDigit - 1])) --lastDigit;
  const std::string_view zoneText = TrimView(s.substr(lastDigit));
  s = s.substr(0, lastDigit);

  // Only the first seven tokens are looked at, and whether there are more than six.
  std::string_view tokens[7];
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= s.size() && count < 7; ++i) {
    if (i == s.size() || static_cast<unsigned char>(s[i]) <= 32 || s[i] == ':') {
      if (i > start) tokens[count++] = s.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count < 6) return false;

  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                       "Jly", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int monthNumbers[] = {1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12};
  TCalendar c;
  c.day = IntOr(tokens[0], 65535);
  c.month = 0;
  for (int i = 0; i < 13 && c.month == 0; ++i)
    if (AsciiEqualsIgnoreCase(tokens[1], months[i])) c.month = monthNumbers[i];
  if (c.month == 0) c.month = IntOr(tokens[1], 65535);
  c.year = IntOr(tokens[2], 65535);
  c.hour = IntOr(tokens[3], 65535);
  c.minute = IntOr(tokens[4], 65535);
  c.second = IntOr(tokens[5], 65535);
  if (c.year == 0 || c.year == 65535 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 ||
      c.hour >= 24 || c.minute < 0 || c.minute >= 60 || c.second < 0 || c.second >= 60)
    return false;
  if (!IsValidCalendar(c)) return false;

  int zone = 0;
  if (count == 6) {
    if (AsciiUpper(zoneText).find("JST") != std::string::npos) zone = 900;
  } else {
    zone = IntOr(tokens[6], 0);
  }
  utc = ApplyZone(c, zone);
  return IsValidCalendar(utc);
}

TDateTime MailDate(const THeaderLines& lines, bool preferReceived) {
  if (preferReceived) {
    for (const std::string& value : ReceivedValues(lines)) {
      TCalendar utc;
      if (ParseReceivedDate(value, utc)) return UtcCalendarToLocal(utc);
    }
  }
  const std::string value = FindHeader(lines, "Date:", true);
  bool hasDigit = false;
  for (char ch : value) hasDigit = hasDigit || IsDigit(ch);
  if (!hasDigit) return NowLocal();
  const TCalendar utc = ParseDateField(value);
  // A value whose fixed positions give no real date is treated like a missing one.
  if (!IsValidCalendar(utc)) return NowLocal();
  return UtcCalendarToLocal(utc);
}

}  // namespace brevilo
