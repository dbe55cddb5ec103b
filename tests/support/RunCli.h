// Runs the built brevilo-cli and captures its exit status, standard output and
// standard error (apart). Shared by the command-line tests.
#pragma once
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brevilo::testing {

inline const std::string kCliPath = BREVILO_BINARY_DIR "/src/cli/brevilo-cli";

struct TCliRun {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// One shell word holding s exactly.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ShellQuoteAll(const std::vector<std::string>& args) {
  std::string words;
  for (const auto& a : args) words += " " + ShellQuote(a);
  return words;
}

// Runs "ENV brevilo-cli TAIL" through the shell with stdout and stderr going to
// files; TAIL is shell words and may add redirections of its own ("2>&1",
// "3<file", "</dev/null"), which apply after the captures.
inline TCliRun RunCliShell(const std::string& tail, const std::string& env = "") {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "brevilo-cli-runXXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  const std::string out = dir + "/out", err = dir + "/err";
  const std::string command =
      env + ShellQuote(kCliPath) + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " " + tail;
  const int raw = std::system(command.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  TCliRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  fs::remove_all(dir);
  return run;
}

// Runs brevilo-cli with exactly these arguments and stdinText as its input.
inline TCliRun RunCli(const std::vector<std::string>& args, const std::string& stdinText = "") {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "brevilo-cli-inXXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  const std::string in = dir + "/in";
  std::ofstream(in, std::ios::binary) << stdinText;
  TCliRun run = RunCliShell(ShellQuoteAll(args) + " <" + ShellQuote(in));
  fs::remove_all(dir);
  return run;
}

}  // namespace brevilo::testing
