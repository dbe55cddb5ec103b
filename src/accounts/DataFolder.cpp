/*
 * Decides where the program keeps its own files and offers the path helpers that decision needs.
 * The chosen data folder is stored once in a global string guarded by a mutex. InitDataFolder sets
 * it, from an override or from DefaultDataFolder, and creates it with its Accounts subfolder.
 * DataFolder, AccountsFolder and SettingsFilePath read it, and DataFolder runs InitDataFolder
 * itself on first use. DocumentsFolder looks up the user's Documents folder, and the store-path
 * pair writes paths inside it in a short form that starts with "*".
 */
#include "accounts/DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "mail/TextFile.h"

namespace brevilo {
namespace {

// Guards g_dataFolder; an empty g_dataFolder means the folder is not resolved yet.
std::mutex g_mutex;
std::string g_dataFolder;

// Examples: "/a/b" gives "/a", "/a" gives "/", "name" gives ".", but "/a/b/" gives "/a/b", so
// callers strip trailing slashes first.
std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string();
}

// With XDG_DATA_HOME=/x this gives "/x/brevilo"; otherwise it gives "$HOME/.local/share/brevilo",
// or "/tmp/brevilo" when HOME is unset or empty.
std::string XdgDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative value.
  if (xdg && xdg[0] == '/') return JoinPath(xdg, kProgramName);
  std::string home = HomeFolder();
  if (home.empty()) return JoinPath("/tmp", kProgramName);
  return JoinPath(JoinPath(home, ".local/share"), kProgramName);
}

// Keeps a lone "/" as it is, so the root never becomes "".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// Examples: ("a", "b") and ("a/", "b") both give "a/b"; ("", "b") gives "b".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a link to a file counts as a file.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates parents first by recursion, then this folder with mode 0700.
bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  if (FolderExists(path)) return true;
  // The recursion ends at "/" or ".", since those exist; the parent != path test stops a path from
  // recursing into itself.
  std::string parent = ParentOf(StripTrailingSlashes(path));
  if (parent != path && !FolderExists(parent)) CreateFolders(parent);
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // EEXIST still counts as success when a folder now stands there, for example one made by another
  // process in the meantime.
  return errno == EEXIST && FolderExists(path);
}

std::string ProgramFilePath() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink writes no terminating NUL, so the result is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string DefaultDataFolder() {
  std::string exe = ProgramFilePath();
  if (!exe.empty()) {
    // For a program at /opt/x/prog this is /opt/x/brevilo.dat; an existing folder must allow
    // writing and entering, otherwise its parent must allow them so it can be created.
    std::string beside = JoinPath(ParentOf(exe), std::string(kProgramName) + ".dat");
    if (FolderExists(beside) ? ::access(beside.c_str(), W_OK | X_OK) == 0
                             : ::access(ParentOf(exe).c_str(), W_OK | X_OK) == 0)
      return beside;
  }
  return XdgDataFolder();
}

bool InitDataFolder(const std::string& overrideDir) {
  // Stripping makes "/x/" and "/x" the same stored path.
  std::string folder = overrideDir.empty() ? DefaultDataFolder() : StripTrailingSlashes(overrideDir);
  {
    // The path is stored before creation, so it stays set even when creation fails.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dataFolder = folder;
  }
  bool ok = CreateFolders(folder);
  // CreateFolders runs before "&& ok" is tested, so the Accounts folder is tried even when the
  // first creation failed.
  return CreateFolders(JoinPath(folder, "Accounts")) && ok;
}

std::string DataFolder() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_dataFolder.empty()) return g_dataFolder;
  }
  // Called without the lock held, because InitDataFolder takes the same mutex itself.
  InitDataFolder();
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_dataFolder;
}

std::string AccountsFolder() { return JoinPath(DataFolder(), "Accounts"); }

std::string SettingsFilePath() { return JoinPath(DataFolder(), std::string(kProgramName) + ".ini"); }

std::string DocumentsFolder() {
  std::string home = HomeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, as for the data folder.
  std::string configDir = config && config[0] == '/' ? std::string(config) : JoinPath(home, ".config");
  std::vector<std::string> lines;
  if (!home.empty() && LoadTextLines(lines, JoinPath(configDir, "user-dirs.dirs"))) {
    for (const auto& line : lines) {
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (line.compare(0, key.size(), key) != 0) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // Example: "\"$HOME/Docs\"" with home /home/u gives /home/u/Docs.
      if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
      value = StripTrailingSlashes(value);
      // A Documents entry equal to the home folder means "not set".
      if (!value.empty() && value[0] == '/' && value != home) return value;
    }
  }
  // Without an absolute usable entry, this gives ~/Documents, or /tmp/Documents when there is no
  // home folder.
  return JoinPath(home.empty() ? std::string("/tmp") : home, "Documents");
}

std::string EncodeStorePath(const std::string& path) {
  std::string docs = DocumentsFolder() + "/";
  // With Documents at /home/u/Documents, "/home/u/Documents/mail" becomes "*mail"; the Documents
  // folder itself, with no trailing slash, stays unchanged.
  if (path.size() >= docs.size() && path.compare(0, docs.size(), docs) == 0) return "*" + path.substr(docs.size());
  return path;
}

std::string DecodeStorePath(const std::string& value) {
  // Inverse of EncodeStorePath: "*mail" gives "<Documents>/mail", and other values pass through
  // unchanged.
  if (value.empty()) return DocumentsFolder() + "/";
  if (value[0] == '*') return DocumentsFolder() + "/" + value.substr(1);
  return value;
}

}  // namespace brevilo
