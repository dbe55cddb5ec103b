/*
 * Runs the command-line tool: main picks a command by its first argument, and each command is
 * registered by name in a map. The rest of the file holds argument helpers and a JSON string
 * writer that the commands share. Each Take* helper removes what it uses from args, so what is
 * left over is the positional arguments. main turns on command-line OAuth2 only after it has found
 * a real command, and then hands that command the arguments that follow the command name.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

#include "cli/CliCommand.h"
#include "oauth/SystemBrowser.h"

namespace brevilo::cli {
namespace {

// A function-local static is built on first use, so registrations made during other files' static
// initialization find it already built.
std::map<std::string, TCliCommand>& Registry() {
  static std::map<std::string, TCliCommand> commands;
  return commands;
}

void PrintUsage() {
  std::cerr << "usage: brevilo-cli COMMAND [ARGS...]\n       brevilo-cli --version\n\ncommands:\n";
  // The registry is a std::map, so commands are listed in alphabetical order of their names.
  for (const auto& [name, command] : Registry()) std::cerr << "  " << command.usage << "\n";
}

}  // namespace

// Registering the same name again replaces the earlier entry.
void RegisterCliCommand(const TCliCommand& command) { Registry()[command.name] = command; }

// Only the first occurrence is removed; a flag given twice leaves one copy in args.
bool TakeFlag(TCliArgs& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

bool TakeOption(TCliArgs& args, const std::string& option, std::string& value) {
  auto it = std::find(args.begin(), args.end(), option);
  // An option given as the last argument, with no value after it, is not taken and stays in args.
  if (it == args.end() || it + 1 == args.end()) return false;
  value = *(it + 1);
  args.erase(it, it + 2);
  return true;
}

// Takes the option until none is left, so "--to a --to b" gives {a, b}.
std::vector<std::string> TakeRepeated(TCliArgs& args, const std::string& option) {
  std::vector<std::string> values;
  std::string value;
  while (TakeOption(args, option, value)) values.push_back(value);
  return values;
}

// Values run up to the next argument that starts with "--", so "--files a b --json" gives {a, b}
// and leaves --json. After an erase, i is not advanced, so later occurrences are collected as
// well.
std::vector<std::string> TakeValues(TCliArgs& args, const std::string& option) {
  std::vector<std::string> values;
  for (size_t i = 0; i < args.size();) {
    if (args[i] != option) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < args.size() && args[j].rfind("--", 0) != 0) values.push_back(args[j++]);
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(j));
  }
  return values;
}

// Always returns 1, so a command can write "return Fail(...)".
int Fail(const std::string& message) {
  std::cerr << "brevilo-cli: " << message << "\n";
  return 1;
}

// Escapes byte by byte. Bytes at or above 0x80 are copied as they are, so valid UTF-8 is up to the
// caller; show runs text through Clean first.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string JsonString(const std::string& text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace brevilo::cli

int main(int argc, char** argv) {
  using namespace brevilo::cli;
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
    PrintUsage();
    // With no command given, the usage is printed and the exit code is 2; an explicit help request
    // exits with 0.
    return argc < 2 ? 2 : 0;
  }
  if (std::string(argv[1]) == "--version") {
    std::cout << "brevilo-cli " BREVILO_VERSION "\n";
    return 0;
  }
  auto& commands = Registry();
  auto it = commands.find(argv[1]);
  // An unknown command prints the usage and exits with 2, the same code as a missing command.
  if (it == commands.end()) {
    std::cerr << "brevilo-cli: unknown command " << argv[1] << "\n";
    PrintUsage();
    return 2;
  }
  // Only installed once a known command is about to run.
  brevilo::InstallCommandLineOAuth2();
  TCliArgs args(argv + 2, argv + argc);
  return it->second.run(args);
}
