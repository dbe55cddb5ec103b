// The header and end records of an archive, classic or ZIP64 as the values need.
#include "store/ZipInternal.h"

namespace brevilo::zipdetail {
namespace {

bool Over32(uint64_t v) { return v >= kEscape32; }

uint16_t VersionNeeded(const TZipRecordFields& f, bool zip64) { return zip64 ? 45 : f.deflated ? 20 : 10; }

// The ZIP64 extra field holding the given values in the order the format fixes.
std::string Zip64Extra(const uint64_t* values, size_t count) {
  std::string extra;
  if (count == 0) return extra;
  Put16(extra, kZip64ExtraId);
  Put16(extra, static_cast<uint16_t>(8 * count));
  for (size_t i = 0; i < count; ++i) Put64(extra, values[i]);
  return extra;
}

// Version needed, flags, method, time, date and CRC: bytes 4-17 of a local header.
void PutCommonFields(std::string& s, const TZipRecordFields& f, bool zip64) {
  Put16(s, VersionNeeded(f, zip64));
  Put16(s, f.flags);
  Put16(s, f.deflated ? 8 : 0);
  Put16(s, static_cast<uint16_t>(f.dosDateTime & 0xFFFF));
  Put16(s, static_cast<uint16_t>(f.dosDateTime >> 16));
  Put32(s, f.crc);
}

}  // namespace

std::string LocalHeaderRecord(const TZipRecordFields& f) {
  // A local ZIP64 extra holds both sizes, whichever of them is large.
  const bool zip64 = Over32(f.size) || Over32(f.compressedSize);
  const uint64_t sizes[2] = {f.size, f.compressedSize};
  const std::string extra = Zip64Extra(sizes, zip64 ? 2 : 0);
  std::string s;
  s.reserve(30 + f.name.size() + extra.size());
  Put32(s, kLocalSig);
  PutCommonFields(s, f, zip64);
  Put32(s, zip64 ? kEscape32 : static_cast<uint32_t>(f.compressedSize));
  Put32(s, zip64 ? kEscape32 : static_cast<uint32_t>(f.size));
  Put16(s, static_cast<uint16_t>(f.name.size()));
  Put16(s, static_cast<uint16_t>(extra.size()));
  s += f.name;
  s += extra;
  return s;
}

std::string CentralHeaderRecord(const TZipRecordFields& f) {
  // The central ZIP64 extra holds just the values that overflow, in order.
  uint64_t values[3];
  size_t n = 0;
  if (Over32(f.size)) values[n++] = f.size;
  if (Over32(f.compressedSize)) values[n++] = f.compressedSize;
  if (Over32(f.offset)) values[n++] = f.offset;
  const bool zip64 = n > 0;
  const std::string extra = Zip64Extra(values, n);
  auto field32 = [](uint64_t v) { return Over32(v) ? kEscape32 : static_cast<uint32_t>(v); };
  std::string s;
  s.reserve(46 + f.name.size() + extra.size());
  Put32(s, kCentralSig);
  Put16(s, VersionNeeded(f, zip64));  // made by: the version needed, MS-DOS
  PutCommonFields(s, f, zip64);
  Put32(s, field32(f.compressedSize));
  Put32(s, field32(f.size));
  Put16(s, static_cast<uint16_t>(f.name.size()));
  Put16(s, static_cast<uint16_t>(extra.size()));
  Put16(s, 0);  // comment
  Put16(s, 0);  // disk
  Put16(s, 0);  // internal attributes
  Put32(s, f.attributes);
  Put32(s, field32(f.offset));
  s += f.name;
  s += extra;
  return s;
}

std::string EndRecords(uint64_t count, uint64_t directorySize, uint64_t directoryOffset, std::string_view comment) {
  const bool zip64 = count >= kEscape16 || Over32(directorySize) || Over32(directoryOffset);
  std::string s;
  if (zip64) {
    const uint64_t recordOffset = directoryOffset + directorySize;
    Put32(s, kZip64EndSig);
    Put64(s, 44);  // size of the rest of the record
    Put16(s, 45);  // made by
    Put16(s, 45);  // needed
    Put32(s, 0);   // this disk
    Put32(s, 0);   // disk of the directory
    Put64(s, count);
    Put64(s, count);
    Put64(s, directorySize);
    Put64(s, directoryOffset);
    Put32(s, kZip64LocatorSig);
    Put32(s, 0);  // disk of the ZIP64 end record
    Put64(s, recordOffset);
    Put32(s, 1);  // disks in all
  }
  const uint16_t count16 = count >= kEscape16 ? kEscape16 : static_cast<uint16_t>(count);
  Put32(s, kEndSig);
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, count16);
  Put16(s, count16);
  Put32(s, Over32(directorySize) ? kEscape32 : static_cast<uint32_t>(directorySize));
  Put32(s, Over32(directoryOffset) ? kEscape32 : static_cast<uint32_t>(directoryOffset));
  const std::string_view kept = comment.substr(0, 0xFFFF);
  Put16(s, static_cast<uint16_t>(kept.size()));
  s += kept;
  return s;
}

}  // namespace brevilo::zipdetail
