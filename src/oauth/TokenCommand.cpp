/*
 * Runs the user's token helper with posix_spawnp and reads its standard output through a pipe
 * while watching a deadline, a size cap and the cancel callback. The exit status and the first
 * output line then become a TTokenOutcome.
 */
#include "oauth/TokenCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace brevilo {
namespace {

TTokenOutcome Failed(const std::string& program, const std::string& why) {
  return {TTokenOutcomeKind::Failed, "",
          "トークンのコマンド " + program + " " + why + "。アカウントの OAuth2 の設定を確かめてください。"};
}

}  // namespace

TTokenOutcome RunTokenCommand(const std::vector<std::string>& argv, int timeoutMs,
                              const std::function<bool()>& cancelled) {
  if (argv.empty() || argv[0].empty()) return Failed("", "が空です");
  const std::string& program = argv[0];
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto descriptor 1 gives the child a
  // fresh stdout without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) return Failed(program, "を起動できませんでした");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file after the child closes
  // its stdout.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return Failed(program, "を起動できませんでした");
  }
  std::string output;
  bool killed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    // Checked before each 100 ms wait, so a cancel is noticed within about that long; more than 1
    // MiB of output is killed and reported like a timeout, and a timeoutMs of 0 or less kills on
    // the first pass.
    if ((cancelled && cancelled()) || std::chrono::steady_clock::now() >= end || output.size() > (1u << 20)) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (killed && cancelled && cancelled()) return {TTokenOutcomeKind::Cancelled, "", "トークンのコマンドを止めました。"};
  if (killed) return Failed(program, "が時間内に終わりませんでした");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Failed(program, "が失敗しました (終了コード " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  // Example: output "abc\r\nmore" gives the token "abc"; the whole buffer is then zeroed so the
  // rest does not linger in memory.
  std::string token = output.substr(0, output.find_first_of("\r\n"));
  std::fill(output.begin(), output.end(), '\0');
  if (token.empty()) return Failed(program, "がトークンを出力しませんでした");
  return {TTokenOutcomeKind::Token, token, ""};
}

}  // namespace brevilo
