// Tests that compare dates and file times run in one fixed zone (JST, no
// daylight saving), so they give the same answers on every machine.
#pragma once
#include <cstdlib>
#include <ctime>

namespace brevilo::testing {

inline const bool kJapanZoneSet = [] {
  setenv("TZ", "JST-9", 1);
  tzset();
  return true;
}();

}  // namespace brevilo::testing
