// brevilo-cli settings: reads and writes the settings file.
#include <iostream>

#include "accounts/DataFolder.h"
#include "accounts/Settings.h"
#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"
#include "mail/TextCompare.h"

namespace brevilo::cli {
namespace {

// The default shown for a known key without a line of its own.
bool KnownDefault(const std::string& key, std::string& value) {
  // Boolean settings paired with their defaults. The three bring-to-front keys share one default.
  const std::pair<const char*, bool> flags[] = {
      {kSettingZipByUTF8, kDefaultZipByUTF8},
      {kSettingShowColorInReplyTree, kDefaultShowColorInReplyTree},
      {kSettingDeliveryTimeCheck, kDefaultDeliveryTimeCheck},
      {kSettingForwardReplyTo, kDefaultForwardReplyTo},
      {kSettingAddSentNewReply, kDefaultAddSentNewReply},
      {kSettingDebugMode, kDefaultDebugMode},
      {kSettingShowMainMenu, kDefaultShowMainMenu},
      {kSettingHtmlOnlyFormatted, kDefaultHtmlOnlyFormatted},
      {kSettingPreferHtmlPart, kDefaultPreferHtmlPart},
      {kSettingBringToFrontReadMailForm, kDefaultBringToFront},
      {kSettingBringToFrontViewMailBoxForm, kDefaultBringToFront},
      {kSettingBringToFrontFindForm, kDefaultBringToFront},
  };
  // Key names match ASCII case-insensitively, and a default is shown as "1" or "0".
  for (const auto& [name, def] : flags)
    if (AsciiEqualsIgnoreCase(key, name)) {
      value = def ? "1" : "0";
      return true;
    }
  const std::string suffix = kSettingViewStyleSuffix;
  // Any key strictly longer than the view-style suffix that ends in it, ignoring case, gets the
  // view-style default. The suffix alone is not a key.
  if (key.size() > suffix.size() && AsciiEqualsIgnoreCase(key.substr(key.size() - suffix.size()), suffix)) {
    value = kDefaultViewStyle;
    return true;
  }
  return false;
}

// False if the text holds a carriage return or a line feed.
bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

int RunSettings(const TCliArgs& input) {
  TCliArgs args = input;
  // The data folder is set up before the get or set shape is checked, and a failure there ends
  // with status 1.
  if (!SetUpDataFolder(args)) return 1;
  if (args.size() == 2 && args[0] == "get") {
    // The result is compared with this default to tell an unset key apart from one stored as
    // empty. An empty stored value prints an empty line.
    const std::string missing = "\x01";
    std::string value = ReadSetting(args[1], missing);
    if (value == missing && !KnownDefault(args[1], value)) return Fail(args[1] + " is not set");
    std::cout << value << "\n";
    return 0;
  }
  if (args.size() == 3 && args[0] == "set") {
    const std::string& key = args[1];
    // A key must be non-empty, hold no "=" and have no line break. The value may be empty and may
    // hold "=" but no line break.
    if (key.empty() || key.find('=') != std::string::npos || !OneLine(key) || !OneLine(args[2]))
      return Fail("a setting name holds no \"=\" and neither part holds a line break");
    if (!WriteSetting(key, args[2])) return Fail("cannot write " + SettingsFilePath());
    return 0;
  }
  // Any other argument shape, such as get without a key or an unknown verb, ends here.
  return Fail("usage: settings get KEY | set KEY VALUE");
}

const TCliRegistrar kSettings({"settings", "settings get KEY | set KEY VALUE [--data-dir DIR]   the settings file",
                               RunSettings});

}  // namespace
}  // namespace brevilo::cli
