// Temporary folders and raw file bytes for the account and address book tests.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace brevilo::testing {

class TTempFolder {
 public:
  TTempFolder() : dir_("acct"), path_(dir_.Path().string()) {}
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Every regular file below the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    Walk(path_, out);
    return out;
  }

 private:
  static void Walk(const std::string& dir, std::vector<std::string>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (auto* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string p = dir + "/" + name;
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        Walk(p, out);
      else
        out.push_back(p);
    }
    ::closedir(d);
  }
  TScratchDir dir_;
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ASCII/Latin text to UTF-16 LE bytes with BOM (enough for test fixtures in ASCII).
inline std::string AsciiToUtf16LeBom(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

inline std::string AsciiToUtf16Be(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

inline std::string AsciiToUtf16Le(const std::string& ascii) { return AsciiToUtf16LeBom(ascii).substr(2); }

// Lines joined with CR LF, each ended by one.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace brevilo::testing
