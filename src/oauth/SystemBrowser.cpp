/*
 * Opens the sign-in page by spawning xdg-open with the URL as a single argument, and installs that
 * browser together with the desktop keyring into the OAuth2 services for a command-line front end.
 */
#include "oauth/SystemBrowser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/KeyringPassword.h"

extern char** environ;

namespace brevilo {
namespace {

class TXdgOpen : public IBrowser {
 public:
  bool Open(const std::string& url) override {
    std::vector<char*> args = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);  // xdg-open hands the page over and returns
    // Only a normal exit with status 0 counts as opened; a failed spawn or a death by signal
    // returns false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

}  // namespace

std::shared_ptr<IBrowser> XdgOpenBrowser() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts the same as an unset one.
  if ((!x || !*x) && (!w || !*w)) return nullptr;
  return std::make_shared<TXdgOpen>();
}

void InstallCommandLineOAuth2() {
  InstallKeyring(DesktopKeyring());
  InstallOAuth2Services({XdgOpenBrowser(), kNoDisplaySignInHint});
}

}  // namespace brevilo
