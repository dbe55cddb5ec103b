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
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kUtf8Flag = 0x0800;
// Field values that mean "see the ZIP64 record".
constexpr uint32_t kEscape32 = 0xFFFFFFFF;
constexpr uint16_t kEscape16 = 0xFFFF;

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Get64(const unsigned char* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }
inline void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

// What the writer knows of one member when it writes its records.
struct TZipRecordFields {
  bool deflated = false;
  uint16_t flags = 0;
  uint32_t dosDateTime = 0;  // high word date, low word time
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t offset = 0;       // of the local header
  uint32_t attributes = 0;   // external
  std::string_view name;     // bytes as stored
};
// Local header and central directory header. Each carries a ZIP64 extra field
// only when one of its values does not fit 32 bits; otherwise the classic
// layout, byte for byte.
std::string LocalHeaderRecord(const TZipRecordFields& f);
std::string CentralHeaderRecord(const TZipRecordFields& f);
// End of the archive after a directory of `count` entries: the ZIP64 end record
// and its locator when the count needs 16 bits or more or the directory's size
// or offset needs 32, then the classic end record with the comment.
std::string EndRecords(uint64_t count, uint64_t directorySize, uint64_t directoryOffset, std::string_view comment);

// Name of a member from its raw bytes (flag bit 11: UTF-8, else the code page).
std::string ZipNameFromBytes(std::string_view raw, bool utf8Flag, int codePage);
// Local date-time of a file time.
TDateTime LocalDateTimeFromUnix(std::time_t t);

}  // namespace brevilo::zipdetail
