// The program's own text files: read with byte-order-mark detection, written
// with the chosen encoding and CR LF line ends.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

// Replaces lines with the file's lines (UTF-8). False when the file cannot be read.
bool LoadTextLines(std::vector<std::string>& lines, const std::string& path);
// encoding: "ASCII", "SHIFT-JIS", "UTF-8", "Unicode Big Endian", anything else UTF-16 LE.
// Written atomically; false when the file cannot be written.
bool SaveTextLines(const std::vector<std::string>& lines, const std::string& path, const std::string& encoding);

// Decodes a whole file's bytes by its byte order mark (UTF-8 without one).
std::string DecodeTextFileBytes(const std::string& bytes);

// Text split at CR LF / LF / CR; a final break adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view text);

// Lines joined with CR LF between them (none after the last).
std::string JoinCrLf(const std::vector<std::string>& lines);

// A count with a comma between groups of three digits: "1,234,567".
std::string GroupDigits(long long n);

}  // namespace brevilo
