// brevilo-cli: each sub-command lives in its own file and registers itself here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace brevilo::cli {

using TCliArgs = std::vector<std::string>;

struct TCliCommand {
  std::string name;   // first word on the command line
  std::string usage;  // one line for the help text
  int (*run)(const TCliArgs& args);  // args after the command name; returns the exit status
};

void RegisterCliCommand(const TCliCommand& command);

struct TCliRegistrar {
  explicit TCliRegistrar(const TCliCommand& command) { RegisterCliCommand(command); }
};

// Small option helpers over the argument list.
bool TakeFlag(TCliArgs& args, const std::string& flag);                      // removes "--x" if present
bool TakeOption(TCliArgs& args, const std::string& option, std::string& value);  // removes "--x VALUE"
std::vector<std::string> TakeRepeated(TCliArgs& args, const std::string& option);
// Removes every "--x A B C" (values up to the next "--" option) and returns the values.
std::vector<std::string> TakeValues(TCliArgs& args, const std::string& option);

// Writes "brevilo-cli: message" to stderr and returns 1.
int Fail(const std::string& message);

// JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);
// The same, appended to out.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace brevilo::cli
