// The tree of virtual folders inside one mail folder: named nodes whose
// content is a list of message file names, and the small text file that
// keeps the tree beside the messages.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

// Name of the tree file inside every mail folder (and archive).
inline constexpr const char* kTreeFileName = "brevilo.txt";
// Text of the fixed tree entry listing the messages that are in no node.
inline constexpr const char* kOthersEntryText = "*others";
// Name of the root node (the "every message" entry).
inline constexpr const char* kRootNodeName = "*all";

class TFilterNode;

// One member of a node: a message file name without folder.
struct TFilterItem {
  std::string Text;
  TFilterNode* Node = nullptr;
};

class TFilterNode {
 public:
  // Marks are "<<" / ">>" without a parent, copied from the parent otherwise.
  // The node does not link itself into the parent.
  TFilterNode(std::string name, TFilterNode* parent);
  TFilterNode(const TFilterNode&) = delete;
  TFilterNode& operator=(const TFilterNode&) = delete;

  std::string Name;
  TFilterNode* Parent = nullptr;                       // not owned
  std::vector<std::unique_ptr<TFilterNode>> Children;  // owned, in shown order
  std::vector<TFilterItem> Items;                      // member names, in order
  std::string CloseMark;
  std::string OpenMark;

  TFilterNode* AddChild(const std::string& name);
  // First child whose name equals name exactly.
  TFilterNode* FindChild(std::string_view name) const;
  TFilterNode* FindOrAddChild(const std::string& name);
  // Walks (and creates) the path of names below this node; nullptr for an empty path.
  TFilterNode* FindPath(const std::vector<std::string>& names);

  void AddItem(const std::string& text);  // no duplicate check
  void ItemNames(std::vector<std::string>& list) const;
  void SetItems(const std::vector<std::string>& list);
  void DeleteItem(size_t index);
  // Case-insensitive (ASCII) membership of a file name.
  bool HasItem(std::string_view name) const;

  // Destroys child (and its subtree) when it is one of this node's children.
  void RemoveChild(TFilterNode* child);
  // Re-links this node as the last child of newParent; nothing for the root.
  void MoveUnder(TFilterNode* newParent);
  // New index among the parent's children (clamped to the valid range).
  void SetPosition(size_t index);
  // Index among the parent's children, -1 for the root.
  int Position() const;
  void Clear();

  // Tree file lines of the descendants (the node itself is never written).
  void ToLines(std::vector<std::string>& lines) const;
  // Rebuilds the descendants from tree file lines (see the .cpp for the rules).
  void ParseLines(const std::vector<std::string>& lines);
  // False (tree left cleared) when the file cannot be read.
  bool LoadFromFile(const std::string& path);
  // Parses the raw bytes of a tree file (any byte order mark).
  void LoadFromBytes(const std::string& bytes);
  // Tree file stored in an archive: memberPath is the archive path + "/" +
  // member name. False (tree left cleared) when it cannot be read.
  bool LoadFromArchiveMember(const std::string& memberPath);
  // UTF-16 LE with byte order mark, written atomically; false on failure.
  bool SaveToFile(const std::string& path) const;

  // Appends member names (of all descendants too when recursive, depth first).
  void CollectMemberNames(std::vector<std::string>& list, bool recursive) const;
  // For each node holding fileName: prefix + "[ancestor]"... + "[name]".
  void FindPathsContaining(std::vector<std::string>& list, const std::string& prefix,
                           std::string_view fileName) const;
  // Removes, here and below, every member found in sortedNames (sorted with
  // AsciiCompareIgnoreCase).
  void RemoveNames(const std::vector<std::string>& sortedNames);

  // True when node is this node or lies inside its subtree.
  bool Contains(const TFilterNode* node) const;
};

// Sorts names for the binary searches below (ASCII case folding).
void SortNamesIgnoreCase(std::vector<std::string>& names);
// Membership of name in a list sorted by SortNamesIgnoreCase.
bool SortedNamesContain(const std::vector<std::string>& sortedNames, std::string_view name);

// Hash of a name with ASCII letters folded to lower case.
std::uint64_t FoldedNameHash(std::string_view name);

// A set of file names for membership tests with ASCII case folding, built
// once and asked for every message of the store (hash of the folded bytes).
class TNameSet {
 public:
  explicit TNameSet(std::vector<std::string> names);
  bool Contains(std::string_view name) const { return Contains(name, FoldedNameHash(name)); }
  // With the name's FoldedNameHash already known.
  bool Contains(std::string_view name, std::uint64_t hash) const;
  // False when no name of the set has this hash (so the name is surely absent).
  bool MayContain(std::uint64_t hash) const;
  size_t Size() const { return names_.size(); }

 private:
  struct TSlot {
    std::uint32_t hash = 0;
    std::uint32_t index = 0;  // into names_, plus one; 0 for an empty slot
  };
  std::vector<std::string> names_;
  std::vector<TSlot> slots_;
  size_t mask_ = 0;
};

// Drops every member line whose name is not in sortedExisting.
void PurgeMemberLines(std::vector<std::string>& lines, const std::vector<std::string>& sortedExisting);

}  // namespace brevilo
