// Small mail folders built on disk for the store tests.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "store/MailStore.h"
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

// Everything a row holds, one line per item, keyed by file name.
inline std::map<std::string, std::string> ItemRows(TMailStore& store) {
  std::map<std::string, std::string> rows;
  for (const auto& p : store.AllItems()) {
    const TViewItem& i = *p;
    char dates[64];
    std::snprintf(dates, sizeof dates, "%.9f|%.9f", i.DeliveredDate, i.SentDate);
    rows[std::string(TMailStore::NameOf(i))] =
        std::to_string(i.LoadState) + "|" + std::to_string(i.FileSize) + "|" + dates + "|" + std::to_string(i.Priority) +
        "|" + (i.Unopened ? "U" : "-") + "|" + i.Subject + "|" + i.From + "|" + i.FromAddresses() + "|" + i.To + "|" +
        i.Cc + "|" + i.Sender + "|" + i.ReplyTo + "|" + i.MessageId + "|" + i.InReplyTo + "|" + i.ContentType + "|" +
        i.Status + "|" + i.Memo;
  }
  return rows;
}

}  // namespace brevilo::testing
