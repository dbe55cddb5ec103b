// Small mail folders built on disk for the store tests.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace brevilo::testing {

namespace fs = std::filesystem;

// An empty folder of its own under the temp folder, removed at the end.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& name) : dir_("store_" + name), path_(dir_.Path()) {}
  std::string Path() const { return path_.string() + "/"; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << bytes;
  }

 private:
  TScratchDir dir_;
  fs::path path_;
};

// A message with a delivery date ("Date:" as given) and optional extra header lines.
inline std::string Message(const std::string& subject, const std::string& date, const std::string& extra = "",
                           const std::string& body = "body\r\n") {
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject + "\r\nDate: " + date + "\r\n" + extra +
         "\r\n" + body;
}

}  // namespace brevilo::testing
