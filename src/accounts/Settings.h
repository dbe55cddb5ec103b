// The settings file "brevilo.ini" in the data folder: one "name=value" a line.
// Every read loads the file anew; every write rewrites it whole (atomically,
// UTF-8 with BOM). A missing or unreadable file reads as empty; a failed
// write is silent apart from the result.
#pragma once
#include <string>

namespace brevilo {

// Setting names.
inline constexpr const char* kSettingPath = "Path";
inline constexpr const char* kSettingAccountFileName = "AccountFileName";
inline constexpr const char* kSettingZipByUTF8 = "ZipByUTF8";
inline constexpr const char* kSettingShowColorInReplyTree = "ShowColor_in_ReplyTree";
inline constexpr const char* kSettingDeliveryTimeCheck = "DeliveryTimeCheck";
inline constexpr const char* kSettingForwardReplyTo = "Forward_ReplyTo";
inline constexpr const char* kSettingAddSentNewReply = "AddSent_New_Reply";
inline constexpr const char* kSettingDebugMode = "DebugMode";
inline constexpr const char* kSettingShowMainMenu = "Show_MainMenu";
inline constexpr const char* kSettingBringToFrontReadMailForm = "BringToFront_ReadMailForm";
inline constexpr const char* kSettingBringToFrontViewMailBoxForm = "BringToFront_ViewMailBoxForm";
inline constexpr const char* kSettingBringToFrontFindForm = "BringToFront_FindForm";
inline constexpr const char* kSettingViewStyleSuffix = ".ViewStyle";  // after the window name
inline constexpr const char* kSettingUserAgent = "User-Agent";
inline constexpr const char* kSettingHtmlOnlyFormatted = "HtmlOnly_Formatted";
inline constexpr const char* kSettingPreferHtmlPart = "Prefer_HtmlPart";

// Defaults of the flags when their line is missing.
inline constexpr bool kDefaultZipByUTF8 = true;  // archive names in UTF-8 on this platform
inline constexpr bool kDefaultShowColorInReplyTree = false;
inline constexpr bool kDefaultDeliveryTimeCheck = false;
inline constexpr bool kDefaultForwardReplyTo = false;
inline constexpr bool kDefaultAddSentNewReply = false;
inline constexpr bool kDefaultDebugMode = false;
inline constexpr bool kDefaultShowMainMenu = true;
inline constexpr bool kDefaultHtmlOnlyFormatted = true;
inline constexpr bool kDefaultPreferHtmlPart = false;
inline constexpr bool kDefaultBringToFront = false;
inline constexpr const char* kDefaultViewStyle = "Report";

// True for "1", "ON", "TRUE", "YES" in any ASCII case.
bool ParseFlag(const std::string& value);

// Settings in one file. Name lookup ignores ASCII case; the first matching line wins.
class TSettingsFile {
 public:
  explicit TSettingsFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  std::string ReadSetting(const std::string& name, const std::string& defaultValue) const;
  // Replaces the first line of the name or appends one; an empty value removes the name's lines.
  bool WriteSetting(const std::string& name, const std::string& value) const;
  bool ReadFlag(const std::string& name, bool defaultValue) const;
  bool WriteFlag(const std::string& name, bool value) const;  // "1" or "0"

 private:
  std::string path_;
};

// The same on the data folder's settings file.
std::string ReadSetting(const std::string& name, const std::string& defaultValue);
bool WriteSetting(const std::string& name, const std::string& value);
bool ReadFlag(const std::string& name, bool defaultValue);
bool WriteFlag(const std::string& name, bool value);

}  // namespace brevilo
