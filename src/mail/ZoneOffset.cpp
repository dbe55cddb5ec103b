#include "mail/ZoneOffset.h"

#include <climits>

namespace brevilo {
namespace {

bool OffsetFromLibrary(std::time_t t, long& offset) {
  std::tm local{};
  if (!localtime_r(&t, &local)) return false;
  offset = local.tm_gmtoff;
  return true;
}

// localtime_r takes the C library's zone lock and walks the zone's rules on
// each call, and a folder's load converts about four dates per message on
// two threads at once. So each thread keeps the offset of the UTC days it
// has seen, for days whose first and last second have the same offset: a
// zone changes its offset at most once in a day, so those days have one
// offset throughout. A day with a change is asked of the library each time.
constexpr long long kSecondsPerDay = 86400;
constexpr size_t kDays = 512;

struct TDayOffset {
  long long day = LLONG_MIN;
  long offset = 0;
};

struct TZoneDays {
  // The zone the days were seen in: tzset() (a test, or a program that
  // changes TZ) replaces these, and the days then no longer hold.
  const char* names[2] = {nullptr, nullptr};
  long seconds = 0;
  TDayOffset days[kDays];

  void ForgetIfZoneChanged() {
    if (names[0] == tzname[0] && names[1] == tzname[1] && seconds == timezone) return;
    names[0] = tzname[0];
    names[1] = tzname[1];
    seconds = timezone;
    for (TDayOffset& d : days) d = TDayOffset{};
  }
};

thread_local TZoneDays zoneDays;

long long FloorDiv(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

bool LocalZoneOffset(std::time_t t, long& offset) {
  zoneDays.ForgetIfZoneChanged();
  const long long day = FloorDiv(static_cast<long long>(t), kSecondsPerDay);
  TDayOffset& slot = zoneDays.days[static_cast<size_t>(day) % kDays];
  if (slot.day == day) {
    offset = slot.offset;
    return true;
  }
  long first = 0, last = 0;
  const auto start = static_cast<std::time_t>(day * kSecondsPerDay);
  if (OffsetFromLibrary(start, first) && OffsetFromLibrary(start + kSecondsPerDay - 1, last) && first == last) {
    slot = TDayOffset{day, first};
    offset = first;
    return true;
  }
  return OffsetFromLibrary(t, offset);
}

}  // namespace brevilo
