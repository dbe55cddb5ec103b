// A private data folder for the compose tests and small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/DataFolder.h"
#include "support/TempDir.h"

namespace brevilo::testing {

class TComposeTempDir {
 public:
  TComposeTempDir() : dir_("compose"), path_(dir_.Path().string()) {}
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  TScratchDir dir_;
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every line ended by CR LF, as a message file holds them.
inline std::string CrLfText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Every test program of the folder runs in a data folder of its own.
class TComposeDataFolder : public ::testing::Environment {
 public:
  void SetUp() override { InitDataFolder(dir_.Path()); }
  const TComposeTempDir& Dir() const { return dir_; }

 private:
  TComposeTempDir dir_;
};

// Registered by including this header: one data folder for the whole program.
inline TComposeDataFolder* const gFolder =
    static_cast<TComposeDataFolder*>(::testing::AddGlobalTestEnvironment(new TComposeDataFolder));

using Lines = std::vector<std::string>;

// The message as the server stored it, with the transparency dots taken out.
inline std::string Unstuffed(const std::string& raw) {
  std::string out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find("\r\n", start);
    end = end == std::string::npos ? raw.size() : end + 2;
    std::string_view line(raw.data() + start, end - start);
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    out += line;
    start = end;
  }
  return out;
}

}  // namespace brevilo::testing
