#include "store/MailStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unordered_set>

#include "mail/MailFileName.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasEmlExtension(std::string_view name) {
  return name.size() > 4 && AsciiEqualsIgnoreCase(name.substr(name.size() - 4), ".eml");
}

// Names of the folder's "*.eml" files; directories and hidden entries skipped.
// The entry type comes from the listing; stat only when the listing cannot tell.
bool ListEmlFiles(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.' || !HasEmlExtension(name)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st {};
      std::string full = folder + entry->d_name;
      regular = stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(name);
  }
  closedir(dir);
  return true;
}

// Whether node is still part of the tree under root (a selected node may have been deleted).
bool IsInTree(const TFilterNode& root, const TFilterNode* node) {
  if (&root == node) return true;
  for (const auto& child : root.Children)
    if (IsInTree(*child, node)) return true;
  return false;
}

void SortByDeliveredDesc(std::vector<std::unique_ptr<TViewItem>>& items) {
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a->DeliveredDate > b->DeliveredDate; });
}

}  // namespace

TMailStore::TMailStore() {
  SaveMessage = [](std::string_view bytes, const std::string& folder) { return SaveMessageToFolder(bytes, folder); };
}

TMailStore::~TMailStore() = default;

std::string_view TMailStore::NameOf(const TViewItem& item) {
  std::string_view name = item.FileName;
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void TMailStore::NotifyRemoved(const std::vector<TViewItem*>& removed) {
  for (const auto& handler : ItemsRemovedHandlers) handler(removed);
}

TLoadFolderResult TMailStore::LoadFolder(const std::string& path) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();

  // 1-2. Folder or archive; every failure leaves the open store as it was.
  bool archive = false;
  std::vector<TArchiveMember> members;
  if (!IsDirectory(bare)) {
    std::string error;
    if (!Archives) return {false, "Unable to open file \"" + bare + "\"", false};
    if (!Archives->ReadDirectory(bare, members, error)) {
      Archives->Release();
      return {false, error, false};
    }
    if (members.empty()) {
      Archives->Release();
      return {false, "ERROR: フォルダの存在が確認できません\r\n" + path, true};
    }
    archive = true;
  }
  std::string folder = bare == "/" ? bare : bare + "/";

  // Folder listing before anything is torn down: an unreadable folder keeps the old store.
  std::vector<std::string> names;
  if (!archive && !ListEmlFiles(folder, names)) return {false, "Unable to open file \"" + bare + "\"", false};

  CurrentFolder = folder;
  ArchiveMode = archive;

  // 4. Tree of the new store.
  LoadTree();

  // 5. Empty everything.
  ShownItems.clear();
  NotifyRemoved({});
  AllItems.clear();
  PendingCount = 0;
  AllLoaded = false;
  Selection.reset();
  ItemsChanged();

  // 7-8. Items by file name, descending with ASCII case folding.
  if (archive) {
    for (const auto& m : members) {
      if (!HasEmlExtension(m.Name)) continue;
      auto item = TViewItem::CreateInArchive(CurrentFolder + m.Name);
      item->FileSize = m.Size;
      AllItems.push_back(std::move(item));
    }
    const size_t skip = CurrentFolder.size();
    std::sort(AllItems.begin(), AllItems.end(), [skip](const auto& a, const auto& b) {
      return AsciiCompareIgnoreCase(std::string_view(a->FileName).substr(skip),
                                    std::string_view(b->FileName).substr(skip)) > 0;
    });
  } else {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return AsciiCompareIgnoreCase(a, b) > 0; });
    AllItems.reserve(names.size());
    for (const auto& name : names) AllItems.push_back(TViewItem::Create(CurrentFolder + name));
  }
  PendingCount = static_cast<long>(AllItems.size());

  // 9. Everything is shown until a tree entry narrows it.
  ShownItems.reserve(AllItems.size());
  for (const auto& item : AllItems) ShownItems.push_back(item.get());
  if (Archives) Archives->Release();
  return {true, "", false};
}

TIdlePassResult TMailStore::IdlePass(bool light) {
  TIdlePassResult result;
  if (AllLoaded) return result;
  const int batch = light ? 4 : 16;
  int loaded = 0;
  if (scanStart_ > AllItems.size()) scanStart_ = 0;
  size_t i = scanStart_;
  bool advancing = true;  // every item so far has a header: scanStart_ may move
  for (; i < AllItems.size(); ++i) {
    TViewItem& item = *AllItems[i];
    if (item.LoadState != 0) {
      if (advancing) scanStart_ = i + 1;
      continue;
    }
    if (loaded > batch) {
      double percent = AllItems.empty() ? 100.0
                                        : 100.0 - static_cast<double>(PendingCount) / AllItems.size() * 100.0;
      result.statusText = "Loading... " + FormatGrouped(percent, 1) + "% of " +
                          FormatGrouped(static_cast<double>(AllItems.size()), 0);
      break;
    }
    item.Load(false);
    if (item.LoadState != 0) {
      ++loaded;
      --PendingCount;
      if (advancing) scanStart_ = i + 1;
    } else {
      advancing = false;  // a header that cannot be read is tried again next pass
    }
    if (batch < 16) std::this_thread::yield();
  }
  result.done = i >= AllItems.size();
  if (result.done && !AllLoaded) {
    SortByDeliveredDesc(AllItems);
    ItemsChanged();
    AllLoaded = true;
    result.finished = true;
    if (Selection) {
      RefreshSelection(Selection);
    } else {
      result.selectFirstEntry = true;
      RefreshSelection(EntryForNode(&Root));
    }
  }
  if (Archives) Archives->Release();
  return result;
}

bool TMailStore::LoadItemCounted(TViewItem* item, bool knownInStore) {
  if (!item || item->LoadState != 0) return false;
  bool ok = item->Load(false);
  if (ok) {
    bool inStore = knownInStore || std::any_of(AllItems.begin(), AllItems.end(), [&](const auto& p) { return p.get() == item; });
    if (inStore) --PendingCount;
  }
  return ok;
}

void TMailStore::LoadShownRow(size_t row) {
  if (row >= ShownItems.size() || ShownItems[row]->LoadState != 0) return;
  if (ShownItems[row]->Load(false)) --PendingCount;
}

void TMailStore::RefreshSelection(const std::optional<TTreeEntry>& entry) {
  Selection = entry;
  if (Selection && Selection->node && !IsInTree(Root, Selection->node)) Selection.reset();
  ShownItems.clear();
  if (!Selection || Selection->node == &Root) {
    for (const auto& item : AllItems) ShownItems.push_back(item.get());
    return;
  }
  std::vector<std::string> names;
  bool others = Selection->text == kOthersEntryText;
  if (others)
    Root.CollectMemberNames(names, true);
  else if (Selection->node)
    Selection->node->CollectMemberNames(names, Recursive);
  const TNameSet members(std::move(names));
  const std::vector<std::uint64_t>& keys = NameKeys();
  for (size_t i = 0; i < AllItems.size(); ++i) {
    TViewItem* item = AllItems[i].get();
    bool member = members.MayContain(keys[i]) && members.Contains(NameOf(*item), keys[i]);
    if (member != others) ShownItems.push_back(item);
  }
}

void TMailStore::RefreshSelection() { RefreshSelection(Selection); }

void TMailStore::ItemsChanged() {
  scanStart_ = 0;
  nameKeysValid_ = false;
}

const std::vector<std::uint64_t>& TMailStore::NameKeys() {
  if (!nameKeysValid_ || nameKeys_.size() != AllItems.size()) {
    nameKeys_.resize(AllItems.size());
    for (size_t i = 0; i < AllItems.size(); ++i) nameKeys_[i] = FoldedNameHash(NameOf(*AllItems[i]));
    nameKeysValid_ = true;
  }
  return nameKeys_;
}

std::optional<std::string> TMailStore::UpdateListCounts(long itemIndex, long selectedCount, long rowCount) const {
  // Once loading has ended, headers that could not be read (broken files) are
  // counted as rows like any other: the counts must describe this folder.
  if (PendingCount != 0 && !AllLoaded) return std::nullopt;
  return FormatGrouped(itemIndex, 0) + "/" + FormatGrouped(selectedCount, 0) + "/" + FormatGrouped(rowCount, 0);
}

std::string TMailStore::StoreMessageInFolder(std::string_view rawText, long insertIndex) {
  std::string name = SaveMessage ? SaveMessage(rawText, CurrentFolder) : std::string("*ERROR*: ");
  if (name.empty() || name[0] == '*') return name;
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return name;

  // Candidates by the hash of the name; the full path decides.
  const std::vector<std::uint64_t>& keys = NameKeys();
  const std::uint64_t key = FoldedNameHash(std::string_view(name).substr(name.rfind('/') + 1));
  for (size_t i = 0; i < AllItems.size(); ++i) {
    if (keys[i] != key) continue;
    const auto& item = AllItems[i];
    if (!AsciiEqualsIgnoreCase(item->FileName, name)) continue;
    bool wasPending = item->LoadState == 0;
    item->FileName = name;
    item->Load(true);
    // Keep the pending count true to the items (a forced load can change either way).
    if (wasPending && item->LoadState != 0) --PendingCount;
    if (!wasPending && item->LoadState == 0) ++PendingCount;
    scanStart_ = 0;  // same name up to case: the name keys stay valid
    return name;
  }
  auto item = TViewItem::Create(name);
  TViewItem* raw = item.get();
  if (insertIndex >= 0 && static_cast<size_t>(insertIndex) < AllItems.size())
    AllItems.insert(AllItems.begin() + insertIndex, std::move(item));
  else
    AllItems.push_back(std::move(item));
  raw->Load(false);
  if (raw->LoadState == 0) ++PendingCount;  // still to be read, like any listed file
  ItemsChanged();
  return name;
}

void TMailStore::ResortAllByDate() {
  SortByDeliveredDesc(AllItems);
  ItemsChanged();
}

void TMailStore::ForceSortByDate() {
  ResortAllByDate();
  AllLoaded = true;
}

void TMailStore::RemoveItems(const std::vector<TViewItem*>& items) {
  if (items.empty()) return;
  std::unordered_set<const TViewItem*> gone(items.begin(), items.end());
  std::erase_if(ShownItems, [&](TViewItem* p) { return gone.count(p) != 0; });
  NotifyRemoved(items);
  std::erase_if(AllItems, [&](const std::unique_ptr<TViewItem>& p) { return gone.count(p.get()) != 0; });
  PendingCount = static_cast<long>(
      std::count_if(AllItems.begin(), AllItems.end(), [](const auto& p) { return p->LoadState == 0; }));
  ItemsChanged();
}

void TMailStore::LoadTree() {
  Root.Clear();
  Selection.reset();
  if (ArchiveMode) {
    std::string archive = CurrentFolder.substr(0, CurrentFolder.size() - 1);
    std::string bytes;
    // Only a member at the top of the archive counts (a name without folder).
    if (Archives && Archives->ReadMember(archive, kTreeFileName, bytes)) Root.LoadFromBytes(bytes);
    return;
  }
  std::string path = CurrentFolder + kTreeFileName;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Root.LoadFromFile(path);
}

bool TMailStore::SaveTree(bool purge, const std::string& target) {
  std::string path = target.empty() ? CurrentFolder + kTreeFileName : target;
  if (path == kTreeFileName) return false;  // no store open
  std::vector<std::string> lines;
  Root.ToLines(lines);
  if (purge) {
    std::vector<std::string> existing;
    existing.reserve(AllItems.size());
    for (const auto& item : AllItems) existing.emplace_back(NameOf(*item));
    SortNamesIgnoreCase(existing);
    PurgeMemberLines(lines, existing);
  }
  return SaveTextLines(lines, path, "Unicode");
}

std::string FormatGrouped(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string digits = buf;
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string rest = point == std::string::npos ? "" : digits.substr(point);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return sign + grouped + rest;
}

}  // namespace brevilo
