// Japanese code pages built on the Windows (CP932) view of JIS X 0208:
// ISO-2022-JP (50220, 50221, 50222) and EUC-JP (20932), both directions.
#pragma once
#include <string>
#include <string_view>

namespace brevilo::jis {

// Rewrites the three extension-row codes 7C 62, 79 75, 7B 4A met in
// ESC "$B" mode as JIS X 0212 pairs, so they decode to U+9AD9, U+FA11, U+FA1C.
std::string RepairIso2022JpBytes(std::string_view bytes);
// The same into out (replaced), whose capacity is reused.
void RepairIso2022JpBytes(std::string_view bytes, std::string& out);

// Decoders append UTF-8; invalid input becomes U+FFFD.
void DecodeIso2022Jp(std::string_view bytes, std::string& utf8);
void DecodeEucJp(std::string_view bytes, std::string& utf8);

// Encoders take UTF-16; unmappable characters become '?'.
// codePage 50220 writes half-width katakana as full-width, 50221 through
// ESC "(I", 50222 through SO/SI. The output always ends in ASCII mode.
void EncodeIso2022Jp(std::u16string_view text, int codePage, std::string& out);
void EncodeEucJp(std::u16string_view text, std::string& out);

// Half-width katakana U+FF61..U+FF9F (with a following voiced or semi-voiced
// mark combined when a precomposed kana exists) to full-width; returns the
// full-width character and sets consumed to 1 or 2.
char16_t HalfToFullKatakana(char16_t c, char16_t next, int& consumed);

}  // namespace brevilo::jis
