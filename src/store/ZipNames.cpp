// Member names and DOS time stamps of the archive code.
#include <cmath>
#include <cstdlib>
#include <string>

#include "mail/Charset.h"
#include "store/ZipInternal.h"
#include "store/ZipperTov.h"

namespace brevilo {
namespace {

// Any byte of 0x80 or above makes the text non-ASCII; an empty string counts as ASCII.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls last; January and February belong to the
  // previous year.
  y -= m <= 2;
  // Floor division for negative years, so each 400-year era starts at a multiple of 400.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year: March is month index 0 and February index 11. Example:
  // January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked example for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: shifts to March-based eras, finds the year within the era and the day
// of that year, then maps the March-based month back to 1..12, adding one to the year for January
// and February.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 in days since 1899-12-30

}  // namespace

// Only the first of LC_ALL, LC_CTYPE and LANG that is set and non-empty decides: a value starting
// with "ja" in any case gives 932, any other value 1252. If none is set, the result is also 1252.
int SystemAnsiCodePage() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) {
      std::string_view v(value);
      return (v.size() >= 2 && (v[0] == 'j' || v[0] == 'J') && (v[1] == 'a' || v[1] == 'A')) ? 932 : 1252;
    }
  }
  return 1252;
}

// ASCII names are copied unchanged and others are converted to the code page; every '?' in the
// result then becomes '_'.
std::string ZipNameToCodePage(std::string_view utf8Name, int codePage) {
  std::string out = IsAscii(utf8Name) ? std::string(utf8Name) : Utf8ToCodePage(codePage, utf8Name);
  for (char& c : out)
    if (c == '?') c = '_';
  return out;
}

namespace zipdetail {

std::string ZipNameFromBytes(std::string_view raw, bool utf8Flag, int codePage) {
  // A set flag or pure ASCII keeps the raw bytes as they are; only other names are decoded from
  // the code page.
  if (IsAscii(raw) || utf8Flag) return std::string(raw);
  return CodePageToUtf8(codePage, raw);
}

TDateTime LocalDateTimeFromUnix(std::time_t t) {
  std::tm tm{};
  // localtime_r splits the time into local fields, so the result is local wall-clock time as days
  // plus a fraction of a day.
  localtime_r(&t, &tm);
  double days = static_cast<double>(DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                                  static_cast<unsigned>(tm.tm_mday)) +
                                    kUnixEpochDays);
  return days + (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec) / 86400.0;
}

}  // namespace zipdetail

uint32_t DateTimeToDos(TDateTime t) {
  // Written as a negated comparison so that NaN as well as zero and negative values become 0.
  if (!(t > 0)) t = 0;
  int64_t days = static_cast<int64_t>(std::floor(t));
  // Rounding can reach 86400 seconds, for example at 23:59:59.6, which then rolls over into the
  // next day.
  int64_t secs = std::llround((t - static_cast<double>(days)) * 86400.0);
  if (secs >= 86400) {
    ++days;
    secs -= 86400;
  }
  int y;
  unsigned m, d;
  // Turns TDateTime days back into days since 1970 for CivilFromDays; years before 1980 then come
  // out as 1980-01-01 00:00:00.
  CivilFromDays(days - kUnixEpochDays, y, m, d);
  // DOS dates cover 1980..2107; clamp outside that range.
  if (y < 1980) return (1u << 5 | 1u) << 16;
  // Years after 2107 give 2107-12-31 23:59:58, because the seconds field holds seconds divided by
  // two (29 means 58).
  if (y > 2107) return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  uint32_t date = static_cast<uint32_t>(y - 1980) << 9 | m << 5 | d;
  // Seconds are stored halved, so odd seconds round down: 13:45:31 gives hour 13, minute 45,
  // seconds field 15.
  uint32_t time = static_cast<uint32_t>(secs / 3600) << 11 | static_cast<uint32_t>(secs / 60 % 60) << 5 |
                  static_cast<uint32_t>(secs % 60 / 2);
  return date << 16 | time;
}

TDateTime DosToDateTime(uint32_t dos) {
  // Date in the high word, time in the low word, as DateTimeToDos writes them.
  uint32_t date = dos >> 16, time = dos & 0xFFFF;
  unsigned year = (date >> 9) + 1980, month = (date >> 5) & 15, day = date & 31;
  // Months 0 and 13..15 and day 0 are pulled into range rather than rejected; a day past the
  // month's end is left to DaysFromCivil, which counts it into the next month.
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  if (day == 0) day = 1;
  // The seconds field holds halves, so a field value of 29 maps to 58 seconds.
  unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
  double days = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
  return days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

}  // namespace brevilo
