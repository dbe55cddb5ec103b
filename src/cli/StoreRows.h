// What the store commands (list, tree, search) share: opening a mail folder
// the way the main window does, finding tree nodes by path, printing rows.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "store/MailStore.h"
#include "store/ZipArchiveSource.h"

namespace brevilo::cli {

// The open store with the archive code wired in.
struct TOpenStore {
  TMailStore store;
  TZipArchiveSource archives;
};

// Opens folder (or archive); with loadHeaders every header is read through
// the idle passes. Prints the reason and returns nullptr on failure.
std::unique_ptr<TOpenStore> OpenStore(const std::string& folder, bool loadHeaders);

// Node at "A/B/C" (exact names) below root; nullptr when absent. "" is the root.
TFilterNode* NodeByPath(TFilterNode& root, const std::string& path);

// One row per item with the list's columns and the unread / priority / to-do
// marks; tab-separated with a heading line, or a JSON array.
void PrintRows(const std::vector<TViewItem*>& items, bool json);

}  // namespace brevilo::cli
