// Apple code pages that neither iconv nor ICU provide (generated data).
#pragma once
#include <cstddef>
#include <cstdint>

namespace brevilo::codepage {

// One code of a double-byte Apple code page that decodes differently from
// its base code page; up to four UTF-16 units.
struct TMacDbcsEntry {
  uint16_t code;
  uint8_t length;
  char16_t units[4];
};

extern const char16_t kMacArabicHigh[128];    // 10004
extern const char16_t kMacHebrewHigh[128];    // 10005
extern const char16_t kMacRomanianHigh[128];  // 10010
extern const char16_t kMacThaiHigh[128];      // 10021
extern const char16_t kMacCroatianHigh[128];  // 10082

// Sorted by code.
extern const TMacDbcsEntry kMacJapaneseDiff[];     // 10001 against 932
extern const size_t kMacJapaneseDiffCount;
extern const TMacDbcsEntry kMacChineseTradDiff[];  // 10002 against 950
extern const size_t kMacChineseTradDiffCount;
extern const TMacDbcsEntry kMacKoreanDiff[];       // 10003 against 949
extern const size_t kMacKoreanDiffCount;
extern const TMacDbcsEntry kMacChineseSimpDiff[];  // 10008 against EUC-CN
extern const size_t kMacChineseSimpDiffCount;

}  // namespace brevilo::codepage
