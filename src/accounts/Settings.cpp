/*
 * Reads and writes name=value lines of a text settings file. The whole file is read again on every
 * call and saved whole on every write. Names match without regard to ASCII case, and the first
 * matching line wins. The free functions apply the same calls to the program's settings file.
 */
#include "accounts/Settings.h"

#include <vector>

#include "accounts/DataFolder.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

// The name part of a "name=value" line, or false when the line has no "=".
bool LineName(const std::string& line, std::string& name, std::string* value = nullptr) {
  auto eq = line.find('=');
  if (eq == std::string::npos) return false;
  // Only the first "=" splits the line, so "k=a=b" gives name "k" and value "a=b".
  name = line.substr(0, eq);
  if (value) *value = line.substr(eq + 1);
  return true;
}

}  // namespace

bool ParseFlag(const std::string& value) {
  // Case is ignored, so "on" and "Yes" are true; anything else, "" and "0" included, is false.
  for (const char* yes : {"1", "ON", "TRUE", "YES"})
    if (AsciiEqualsIgnoreCase(value, yes)) return true;
  return false;
}

std::string TSettingsFile::ReadSetting(const std::string& name, const std::string& defaultValue) const {
  std::vector<std::string> lines;
  if (!LoadTextLines(lines, path_)) return defaultValue;
  std::string lineName, value;
  for (const auto& line : lines)
    if (LineName(line, lineName, &value) && AsciiEqualsIgnoreCase(lineName, name)) return value;
  return defaultValue;
}

bool TSettingsFile::WriteSetting(const std::string& name, const std::string& value) const {
  std::vector<std::string> lines;
  LoadTextLines(lines, path_);  // a missing file starts empty
  std::string lineName;
  bool replaced = false;
  for (size_t i = 0; i < lines.size();) {
    if (LineName(lines[i], lineName) && AsciiEqualsIgnoreCase(lineName, name)) {
      if (value.empty()) {
        // Every copy goes, so a later duplicate cannot reappear as the value.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      // Later duplicates of a name stay as they are. With "A=1" and "a=2", writing A=3 gives "A=3"
      // and "a=2", and reads still see 3 first.
      if (!replaced) {
        lines[i] = name + "=" + value;
        replaced = true;
      }
    }
    ++i;
  }
  // An empty value only removes lines; it never appends one.
  if (!replaced && !value.empty()) lines.push_back(name + "=" + value);
  return SaveTextLines(lines, path_, "UTF-8");
}

bool TSettingsFile::ReadFlag(const std::string& name, bool defaultValue) const {
  // The sentinel default tells a missing name from a present one; a present value, even "", goes
  // through ParseFlag.
  std::string value = ReadSetting(name, "\x01");
  if (value == "\x01") return defaultValue;
  return ParseFlag(value);
}

bool TSettingsFile::WriteFlag(const std::string& name, bool value) const {
  return WriteSetting(name, value ? "1" : "0");
}

std::string ReadSetting(const std::string& name, const std::string& defaultValue) {
  return TSettingsFile(SettingsFilePath()).ReadSetting(name, defaultValue);
}
bool WriteSetting(const std::string& name, const std::string& value) {
  return TSettingsFile(SettingsFilePath()).WriteSetting(name, value);
}
bool ReadFlag(const std::string& name, bool defaultValue) {
  return TSettingsFile(SettingsFilePath()).ReadFlag(name, defaultValue);
}
bool WriteFlag(const std::string& name, bool value) {
  return TSettingsFile(SettingsFilePath()).WriteFlag(name, value);
}

}  // namespace brevilo
