// Helpers shared by the archive reader and writer; not for other units.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "store/ZipperTov.h"

namespace brevilo::zipdetail {

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint16_t kUtf8Flag = 0x0800;

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Name of a member from its raw bytes (flag bit 11: UTF-8, else the code page).
std::string ZipNameFromBytes(std::string_view raw, bool utf8Flag, int codePage);
// Local date-time of a file time.
TDateTime LocalDateTimeFromUnix(std::time_t t);

}  // namespace brevilo::zipdetail
