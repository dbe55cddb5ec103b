/*
 * Provides the dialogs used on the command line. A message box prints to stderr and returns its
 * default, or Yes/OK under --yes when the buttons offer it. Text, list, open-file and folder
 * requests get fixed answers. A save request uses --output once, then the offered name unless that
 * file exists. A password comes from --password-fd as one line, or from /dev/tty with echo turned
 * off.
 */
#include "cli/CliDialogs.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <utility>
#include <iostream>

#include "accounts/DataFolder.h"

namespace brevilo::cli {
namespace {

// Lets --yes pick only a button the box really has: YesNo gives Yes and OkCancel gives Ok, while
// RetryCancel keeps its default.
bool Offers(TDialogButtons buttons, TDialogResult r) {
  switch (buttons) {
    case TDialogButtons::Ok: return r == TDialogResult::Ok;
    case TDialogButtons::OkCancel: return r == TDialogResult::Ok || r == TDialogResult::Cancel;
    case TDialogButtons::YesNo: return r == TDialogResult::Yes || r == TDialogResult::No;
    case TDialogButtons::YesNoCancel:
      return r == TDialogResult::Yes || r == TDialogResult::No || r == TDialogResult::Cancel;
    case TDialogButtons::RetryCancel: return r == TDialogResult::Retry || r == TDialogResult::Cancel;
    case TDialogButtons::AbortRetryIgnore:
      return r == TDialogResult::Abort || r == TDialogResult::Retry || r == TDialogResult::Ignore;
  }
  return false;
}

// Clears a string's bytes before it is dropped.
void Wipe(std::string& s) {
  // explicit_bzero is used because the compiler may not remove it, as it could remove a plain
  // memset before the string is dropped.
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

TCliDialogs TCliDialogs::FromArgs(TCliArgs& args) {
  TCliDialogs d;
  std::string fd;
  if (TakeOption(args, "--password-fd", fd)) {
    char* end = nullptr;
    long n = std::strtol(fd.c_str(), &end, 10);
    // Only a whole decimal number from 0 to 65535 is taken; "3x" or "-1" leave -1, so the password
    // is asked on the terminal.
    if (end && *end == '\0' && n >= 0 && n < 65536) d.passwordFd = static_cast<int>(n);
  }
  d.assumeYes = TakeFlag(args, "--yes");
  TakeOption(args, "--output", d.savePath);
  return d;
}

TDialogResult TCliDialogs::MessageBox(const TMessageBoxRequest& request) {
  TDialogResult answer = request.defaultButton;
  if (assumeYes) {
    if (Offers(request.buttons, TDialogResult::Yes)) answer = TDialogResult::Yes;
    else if (Offers(request.buttons, TDialogResult::Ok)) answer = TDialogResult::Ok;
  }
  if (!quiet) {
    std::string text = request.text;
    // CRLF line ends from the dialog text become LF on the terminal.
    for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
    std::cerr << (request.title.empty() ? std::string() : request.title + ": ") << text << "\n";
  }
  return answer;
}

bool TCliDialogs::InputText(const std::string&, const std::string&, std::string&) { return false; }

int TCliDialogs::ChooseFromList(const std::string&, const std::vector<std::string>&, int initial) { return initial; }

std::vector<std::string> TCliDialogs::OpenFiles(const TFileDialogRequest&, bool) { return {}; }

std::string TCliDialogs::SaveFile(const TFileDialogRequest& request) {
  // std::exchange empties savePath, so --output answers only the first save request; later ones
  // use the offered name.
  if (!savePath.empty()) return std::exchange(savePath, std::string());
  // With no offered name the request counts as cancelled.
  if (request.initialName.empty()) return "";
  std::string path = JoinPath(request.initialDir, request.initialName);
  // A save dialog asks before replacing a file; without one the answer is No.
  if (FileExists(path) && !assumeYes) {
    if (!quiet) std::cerr << path << " exists; use --output PATH or --yes\n";
    return "";
  }
  return path;
}

std::string TCliDialogs::ChooseFolder(const TFileDialogRequest& request) { return request.initialDir; }

bool ReadPasswordLine(int fd, std::string& password) {
  Wipe(password);
  char c;
  for (;;) {
    // Reading one byte at a time consumes nothing past the newline, so the rest of a shared
    // descriptor stays unread.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At end of input or on an error, a last line without a newline still counts; nothing read
    // gives false.
    if (n <= 0) return !password.empty();
    if (c == '\n') break;
    password.push_back(c);
  }
  // One trailing CR is dropped, so a CRLF line gives the same password as an LF line.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  c = 0;
  return true;
}

bool TCliDialogs::InputPassword(const std::string& title, const std::string& prompt, std::string& password) {
  if (passwordFd >= 0) return ReadPasswordLine(passwordFd, password);
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return false;
  std::string ask = title + "\n" + prompt + ": ";
  (void)!::write(tty, ask.data(), ask.size());
  termios old{};
  bool restore = ::tcgetattr(tty, &old) == 0;
  if (restore) {
    termios quietMode = old;
    // Echo is off but ECHONL still shows the newline. TCSAFLUSH discards anything typed before the
    // prompt.
    quietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quietMode.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quietMode);
  }
  std::string typed;
  bool ok = ReadPasswordLine(tty, typed);
  // The saved terminal mode is put back whether or not reading succeeded.
  if (restore) ::tcsetattr(tty, TCSAFLUSH, &old);
  ::close(tty);
  // The caller's password changes only on success; the local copy is wiped either way.
  if (ok) password = typed;
  Wipe(typed);
  return ok;
}

bool SetUpDataFolder(TCliArgs& args) {
  std::string dir;
  TakeOption(args, "--data-dir", dir);
  // An empty dir, when --data-dir is absent, is passed on as it is.
  if (!InitDataFolder(dir)) {
    Fail("cannot create the data folder " + DataFolder());
    return false;
  }
  return true;
}

}  // namespace brevilo::cli
