/*
 * Keeps a folder's virtual-folder tree and does the name lookups around it. Each TFilterNode owns
 * its children through unique_ptr, and each child keeps a raw Parent pointer, so re-linking moves
 * the owning pointer from one child vector to another. The tree is kept on disk as marked lines:
 * ToLines writes them, and loading decodes the bytes and hands the lines to ParseLines, which
 * clears the tree before rebuilding it. Member names are compared with ASCII case folding, either
 * by binary search in a list sorted by SortNamesIgnoreCase or through TNameSet's open-addressing
 * table keyed by FoldedNameHash.
 */
#include "store/ItemFiltering.h"

#include <algorithm>
#include <cstring>

#include "mail/AtomicFile.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "store/ZipArchiveSource.h"

namespace brevilo {
namespace {

constexpr std::string_view kOpen = "<<";
constexpr std::string_view kClose = ">>";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool LessIgnoreCase(const std::string& a, const std::string& b) { return AsciiCompareIgnoreCase(a, b) < 0; }

}  // namespace

void SortNamesIgnoreCase(std::vector<std::string>& names) { std::sort(names.begin(), names.end(), LessIgnoreCase); }

bool SortedNamesContain(const std::vector<std::string>& sortedNames, std::string_view name) {
  // lower_bound only works if the list was sorted with the same AsciiCompareIgnoreCase order that
  // SortNamesIgnoreCase uses. It returns the first element not less than name, so an equality test
  // must confirm the hit.
  auto it = std::lower_bound(sortedNames.begin(), sortedNames.end(), name,
                             [](const std::string& a, std::string_view b) { return AsciiCompareIgnoreCase(a, b) < 0; });
  return it != sortedNames.end() && AsciiCompareIgnoreCase(*it, name) == 0;
}

std::uint64_t FoldedNameHash(std::string_view name) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // The length goes into the seed because the last partial word is zero-padded below; without it,
  // names that differ only in trailing zero bytes would hash alike.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ name.size();
  auto mix = [&](std::uint64_t word) {
    // Folds 'A'..'Z' to lower case in all eight bytes at once.
    std::uint64_t seven = word & ~kHigh;
    // For a byte below 0x80, adding 0x3F sets its high bit exactly when the byte is at least 'A',
    // and adding 0x25 sets it exactly when the byte is above 'Z'; no sum carries into the next
    // byte. E.g. 'M' (0x4D) gives 0x8C and 0x72, their XOR keeps the high bit, shifted right by
    // two that is 0x20, and 0x4D | 0x20 is 'm'. The ~word term leaves bytes of 0x80 and up
    // unchanged.
    std::uint64_t geA = seven + (0x80 - 'A') * kOnes;
    std::uint64_t gtZ = seven + (0x80 - 'Z' - 1) * kOnes;
    word |= ((geA ^ gtZ) & ~word & kHigh) >> 2;
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    mix(word);
  }
  if (i < name.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + i, name.size() - i);
    mix(word);
  }
  return h;
}

TNameSet::TNameSet(std::vector<std::string> names) : names_(std::move(names)) {
  // The table size is a power of two, at least 16 and at least twice the name count, so it is
  // never more than half full and every probe loop meets an empty slot and stops. E.g. 20 names
  // give 64 slots.
  size_t capacity = 16;
  while (capacity < names_.size() * 2) capacity *= 2;
  slots_.resize(capacity);
  mask_ = capacity - 1;
  for (size_t i = 0; i < names_.size(); ++i) {
    std::uint64_t h = FoldedNameHash(names_[i]);
    // The low bits pick the starting slot and the high 32 bits are kept as a tag, so a probe
    // compares tags before it touches any string. Duplicate names each get their own slot.
    size_t at = h & mask_;
    while (slots_[at].index != 0) at = (at + 1) & mask_;
    slots_[at] = {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(i + 1)};
  }
}

bool TNameSet::MayContain(std::uint64_t h) const {
  auto tag = static_cast<std::uint32_t>(h >> 32);
  // A tag hit only means that some name on this probe chain shares the upper 32 hash bits, so a
  // true result may be wrong, but a false result is certain.
  for (size_t at = h & mask_; slots_[at].index != 0; at = (at + 1) & mask_)
    if (slots_[at].hash == tag) return true;
  return false;
}

bool TNameSet::Contains(std::string_view name, std::uint64_t h) const {
  auto tag = static_cast<std::uint32_t>(h >> 32);
  for (size_t at = h & mask_; slots_[at].index != 0; at = (at + 1) & mask_)
    if (slots_[at].hash == tag && AsciiEqualsIgnoreCase(names_[slots_[at].index - 1], name)) return true;
  return false;
}

TFilterNode::TFilterNode(std::string name, TFilterNode* parent) : Name(std::move(name)), Parent(parent) {
  if (parent) {
    CloseMark = parent->CloseMark;
    OpenMark = parent->OpenMark;
  } else {
    CloseMark = std::string(kClose);
    OpenMark = std::string(kOpen);
  }
}

TFilterNode* TFilterNode::AddChild(const std::string& name) {
  Children.push_back(std::make_unique<TFilterNode>(name, this));
  return Children.back().get();
}

TFilterNode* TFilterNode::FindChild(std::string_view name) const {
  for (const auto& child : Children)
    if (child->Name == name) return child.get();
  return nullptr;
}

TFilterNode* TFilterNode::FindOrAddChild(const std::string& name) {
  if (TFilterNode* found = FindChild(name)) return found;
  return AddChild(name);
}

// Each missing node on the path is created, so a lookup also builds the path; ParseLines relies on
// this to merge repeated paths.
TFilterNode* TFilterNode::FindPath(const std::vector<std::string>& names) {
  if (names.empty()) return nullptr;
  TFilterNode* node = this;
  for (const auto& name : names) node = node->FindOrAddChild(name);
  return node;
}

void TFilterNode::AddItem(const std::string& text) { Items.push_back({text, this}); }

void TFilterNode::ItemNames(std::vector<std::string>& list) const {
  list.clear();
  list.reserve(Items.size());
  for (const auto& item : Items) list.push_back(item.Text);
}

void TFilterNode::SetItems(const std::vector<std::string>& list) {
  Items.clear();
  Items.reserve(list.size());
  for (const auto& name : list) AddItem(name);
}

void TFilterNode::DeleteItem(size_t index) {
  if (index < Items.size()) Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TFilterNode::HasItem(std::string_view name) const {
  for (const auto& item : Items)
    if (AsciiEqualsIgnoreCase(item.Text, name)) return true;
  return false;
}

void TFilterNode::RemoveChild(TFilterNode* child) {
  auto it = std::find_if(Children.begin(), Children.end(), [&](const auto& c) { return c.get() == child; });
  if (it != Children.end()) Children.erase(it);
}

void TFilterNode::MoveUnder(TFilterNode* newParent) {
  if (!Parent || !newParent) return;
  // A node moved into its own subtree would own itself and vanish from the tree.
  if (Contains(newParent)) return;
  auto& siblings = Parent->Children;
  auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; });
  if (it == siblings.end()) return;
  std::unique_ptr<TFilterNode> self = std::move(*it);
  siblings.erase(it);
  // Parent is changed only after the owning pointer has left the old list. Moving a node under its
  // current parent puts it last.
  Parent = newParent;
  newParent->Children.push_back(std::move(self));
}

void TFilterNode::SetPosition(size_t index) {
  if (!Parent) return;
  auto& siblings = Parent->Children;
  int from = Position();
  if (from < 0) return;
  // The node is removed first, so index counts among the remaining siblings, and clamping it to
  // their count means last.
  std::unique_ptr<TFilterNode> self = std::move(siblings[static_cast<size_t>(from)]);
  siblings.erase(siblings.begin() + from);
  index = std::min(index, siblings.size());
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(index), std::move(self));
}

int TFilterNode::Position() const {
  if (!Parent) return -1;
  const auto& siblings = Parent->Children;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return -1;
}

void TFilterNode::Clear() {
  Children.clear();
  Items.clear();
}

void TFilterNode::ToLines(std::vector<std::string>& lines) const {
  for (const auto& child : Children) {
    // Each child is written as its open line, then its descendants, then its members, then its
    // close line. Members come after the subnodes and still return to this child on reading,
    // because the close line of a subnode restores the parent's path.
    lines.push_back(child->OpenMark + child->Name);
    child->ToLines(lines);
    for (const auto& item : child->Items) lines.push_back(item.Text);
    lines.push_back(child->CloseMark + child->Name);
  }
}

// "<<name" opens a child of the current path (nodes of equal path merge),
// ">>" closes one level, other non-empty lines are members of the current
// node; lines outside every node are dropped.
void TFilterNode::ParseLines(const std::vector<std::string>& lines) {
  Clear();
  std::vector<std::string> stack;
  TFilterNode* current = nullptr;  // FindPath(stack), cached while the stack is unchanged
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (StartsWith(line, OpenMark)) {
      stack.push_back(line.substr(OpenMark.size()));
      // Nested opens extend the path, e.g. "<<A" then "<<B" put the following members under A/B. A
      // second "<<A" at top level reuses the first A.
      current = FindPath(stack);
    } else if (!StartsWith(line, CloseMark)) {
      if (current) current->AddItem(line);
    } else {
      // The name after the close mark is not checked, so any close line leaves one level. Closing
      // a top-level node, or a stray close, returns to outside every node, and member lines are
      // then dropped until the next open.
      if (stack.size() < 2) {
        stack.clear();
        current = nullptr;
      } else {
        stack.pop_back();
        current = FindPath(stack);
      }
    }
  }
}

bool TFilterNode::LoadFromFile(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    Clear();
    return false;
  }
  LoadFromBytes(bytes);
  return true;
}

bool TFilterNode::LoadFromArchiveMember(const std::string& memberPath) {
  std::string bytes;
  if (!ReadArchiveItem(memberPath, bytes)) {
    Clear();
    return false;
  }
  LoadFromBytes(bytes);
  return true;
}

void TFilterNode::LoadFromBytes(const std::string& bytes) { ParseLines(SplitTextLines(DecodeTextFileBytes(bytes))); }

bool TFilterNode::SaveToFile(const std::string& path) const {
  std::vector<std::string> lines;
  ToLines(lines);
  return SaveTextLines(lines, path, "Unicode");
}

void TFilterNode::CollectMemberNames(std::vector<std::string>& list, bool recursive) const {
  for (const auto& item : Items) list.push_back(item.Text);
  if (!recursive) return;
  for (const auto& child : Children) child->CollectMemberNames(list, true);
}

void TFilterNode::FindPathsContaining(std::vector<std::string>& list, const std::string& prefix,
                                      std::string_view fileName) const {
  // The node's own name is included. Called on a root named *all with prefix "", a Work child
  // holding the file gives "[*all][Work]".
  std::string path = prefix + "[" + Name + "]";
  if (HasItem(fileName)) list.push_back(path);
  for (const auto& child : Children) child->FindPathsContaining(list, path, fileName);
}

void TFilterNode::RemoveNames(const std::vector<std::string>& sortedNames) {
  std::erase_if(Items, [&](const TFilterItem& item) { return SortedNamesContain(sortedNames, item.Text); });
  for (const auto& child : Children) child->RemoveNames(sortedNames);
}

bool TFilterNode::Contains(const TFilterNode* node) const {
  for (; node; node = node->Parent)
    if (node == this) return true;
  return false;
}

void PurgeMemberLines(std::vector<std::string>& lines, const std::vector<std::string>& sortedExisting) {
  std::erase_if(lines, [&](const std::string& line) {
    // Mark lines are kept whatever follows the mark, so the tree's structure stays intact and only
    // member lines are checked.
    if (StartsWith(line, kOpen) || StartsWith(line, kClose)) return false;
    return !SortedNamesContain(sortedExisting, line);
  });
}

}  // namespace brevilo
