// The machine's zone offset from UTC at a moment, as localtime_r gives it,
// without paying localtime_r for every date of a folder.
#pragma once
#include <ctime>

namespace brevilo {

// Seconds east of UTC at t in the machine's zone; false when the C library
// cannot convert t. Safe from any thread.
bool LocalZoneOffset(std::time_t t, long& offset);

}  // namespace brevilo
