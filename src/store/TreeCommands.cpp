/*
 * Helpers behind the filter tree's commands: they map a node to the entry the view shows, decide
 * which menu items apply, compute view positions, add, delete, rename, move and drop nodes, copy
 * or move message names between nodes, and build the question and report texts. Each Command
 * function first asks the user through IUserDialogs and then calls the matching plain helper. A
 * false or null result means the user cancelled or nothing changed.
 */
#include "store/TreeCommands.h"

#include <algorithm>

#include "mail/TextCompare.h"

namespace brevilo {

TTreeEntry EntryForNode(TFilterNode* node) {
  if (!node) return {};
  TTreeEntryKind kind = TTreeEntryKind::Node;
  // A node without a parent is the root and shows as All under kRootNodeName; a child named
  // kOthersEntryText is the Others entry.
  if (!node->Parent)
    kind = TTreeEntryKind::All;
  else if (node->Name == kOthersEntryText)
    kind = TTreeEntryKind::Others;
  return {kind, node, node->Parent ? node->Name : std::string(kRootNodeName)};
}

TTreeEntry OthersEntry() { return {TTreeEntryKind::Others, nullptr, kOthersEntryText}; }

TTreeMenuState TreeMenuStateFor(TTreeEntryKind kind) {
  // All gets only the first flag, Node gets all four, and Others or any other kind gets the
  // default state.
  switch (kind) {
    case TTreeEntryKind::All: return {true, false, false, false};
    case TTreeEntryKind::Node: return {true, true, true, true};
    default: return {};
  }
}

int TreeViewIndex(const TFilterNode* node) {
  int index = node ? node->Position() : -1;
  if (index < 0) return -1;
  // For example, a root child at position 0 has view index 1; deeper nodes keep their position.
  return node->Parent->Parent ? index : index + 1;  // "*others" comes first under the root
}

TFilterNode* AddChildNode(TFilterNode* parent, const std::string& name) {
  // A null parent or an empty name yields null without calling AddChild.
  if (!parent || name.empty()) return nullptr;
  return parent->AddChild(name);
}

bool DeleteNode(TFilterNode* node) {
  // The root has no parent and cannot be deleted.
  if (!node || !node->Parent) return false;
  node->Parent->RemoveChild(node);
  return true;
}

bool RenameNode(TFilterNode* node, const std::string& newName) {
  // Returns false when the name is unchanged, so callers can tell that nothing happened.
  if (!node || node->Name == newName) return false;
  node->Name = newName;
  return true;
}

bool MoveNode(TFilterNode* node, TNodeMove move) {
  if (!node || !node->Parent) return false;
  int pos = node->Position();
  int last = static_cast<int>(node->Parent->Children.size()) - 1;
  // With three children and the node at 0, Up keeps to at 0 and returns false, while Down gives 1.
  int to = pos;
  switch (move) {
    case TNodeMove::Top: to = 0; break;
    case TNodeMove::Up: to = pos > 0 ? pos - 1 : pos; break;
    case TNodeMove::Down: to = pos < last ? pos + 1 : pos; break;
    case TNodeMove::Bottom: to = last; break;
  }
  if (to == pos) return false;
  node->SetPosition(static_cast<size_t>(to));
  return true;
}

bool CanDropNode(const TFilterNode* dragged, const TFilterNode* target) {
  if (!dragged || !target || !dragged->Parent) return false;
  // Refuses the node itself, its current parent (no change) and any node it contains.
  return target != dragged && target != dragged->Parent && !dragged->Contains(target);
}

bool DropNode(TFilterNode* dragged, TFilterNode* target) {
  if (!CanDropNode(dragged, target)) return false;
  dragged->MoveUnder(target);
  return true;
}

size_t PutMessagesInNode(TFilterNode* target, TFilterNode* source, const std::vector<std::string>& names,
                         bool move) {
  size_t added = 0;
  if (target) {
    std::vector<std::string> present;
    target->ItemNames(present);
    // The sorted list lets SortedNamesContain search it; each new name is inserted in its sorted
    // place to keep that order, so a name already present or repeated in names (ignoring ASCII
    // case) is added once.
    SortNamesIgnoreCase(present);
    for (const auto& name : names) {
      if (SortedNamesContain(present, name)) continue;
      auto at = std::lower_bound(present.begin(), present.end(), name,
                                 [](const std::string& a, const std::string& b) { return AsciiCompareIgnoreCase(a, b) < 0; });
      present.insert(at, name);  // a name dragged twice is added once
      target->AddItem(name);
      ++added;
    }
  }
  // Every source item whose text matches any dragged name is removed, including names the target
  // already held; nothing is removed when source and target are the same node.
  if (move && source && source != target) {
    std::vector<std::string> sorted = names;
    SortNamesIgnoreCase(sorted);
    std::erase_if(source->Items, [&](const TFilterItem& item) { return SortedNamesContain(sorted, item.Text); });
  }
  // Counts only names newly added to the target.
  return added;
}

std::string MoveNodeQuestion(TNodeMove move, const std::string& text) {
  switch (move) {
    case TNodeMove::Top: return "Move <" + text + "> to Top ?";
    case TNodeMove::Up: return "Move Up <" + text + "> ?";
    case TNodeMove::Down: return "Move Down <" + text + "> ?";
    case TNodeMove::Bottom: return "Move <" + text + "> to Bottom ?";
  }
  // Reached only for a value outside the four moves.
  return {};
}

std::string DropNodeQuestion(const std::string& draggedText, const std::string& targetText) {
  return "Move [" + draggedText + "] to [" + targetText + "] ?";
}

TDropMessagesQuestion DropMessagesQuestion(bool copy, const std::string& targetText, size_t count) {
  if (copy)
    return {"ツリー項目にコピー(Copy)",
            "[" + targetText + "] にコピーしますか?\r\n\r\nコピーするメールの数: " + std::to_string(count)};
  return {"ツリー項目に移動(Move)",
          "[" + targetText + "] に移動しますか?\r\n\r\n移動するメールの数: " + std::to_string(count)};
}

std::string WhichNodesReport(const TFilterNode& root, const std::string& fileName, std::string_view subject,
                             const std::string& from, const std::string& deliveredText) {
  std::vector<std::string> paths;
  // Paths are collected from an empty prefix at the root.
  root.FindPathsContaining(paths, "", fileName);
  std::string text(subject);
  text += "\r\n  from " + from + "\r\n  at " + deliveredText + "\r\n\r\n";
  // With no path the report ends with a not-found line; otherwise it gives the count and a list
  // numbered from 1.
  if (paths.empty()) return text + "どのツリー項目にも所属していません";
  text += std::to_string(paths.size()) + "個のツリー項目に所属しています\r\n";
  for (size_t i = 0; i < paths.size(); ++i) text += "\r\n(" + std::to_string(i + 1) + ") " + paths[i];
  return text;
}

TFilterNode* CommandAddChild(IUserDialogs& dialogs, const TTreeEntry& entry) {
  // The Others entry has no node, so there is nothing to add under.
  if (!entry.node) return nullptr;
  std::string name;
  // A cancelled dialog returns null; an empty name is rejected by AddChildNode.
  if (!dialogs.InputText("Add Child Node", "Add Child of <" + entry.text + ">", name)) return nullptr;
  return AddChildNode(entry.node, name);
}

bool CommandDelete(IUserDialogs& dialogs, const TTreeEntry& entry) {
  // The root is refused before any question is asked.
  if (!entry.node || !entry.node->Parent) return false;
  TMessageBoxRequest ask{"<" + entry.text + ">: delete ?", "Delete Node ?", TDialogButtons::OkCancel,
                         TDialogIcon::Question, TDialogResult::Cancel};
  if (dialogs.MessageBox(ask) != TDialogResult::Ok) return false;
  return DeleteNode(entry.node);
}

bool CommandRename(IUserDialogs& dialogs, const TTreeEntry& entry) {
  if (!entry.node) return false;
  // The dialog opens with the current name, so confirming it unchanged returns false.
  std::string name = entry.text;
  if (!dialogs.InputText("Rename Node", "<" + entry.text + ">: Rename ?", name)) return false;
  return RenameNode(entry.node, name);
}

bool CommandMove(IUserDialogs& dialogs, const TTreeEntry& entry, TNodeMove move) {
  if (!entry.node) return false;
  // The root cannot move; the user is told instead of asked.
  if (!entry.node->Parent) {
    dialogs.MessageBox({"cannot move TopNode", "", TDialogButtons::Ok, TDialogIcon::None, TDialogResult::Ok});
    return false;
  }
  TMessageBoxRequest ask{MoveNodeQuestion(move, entry.text), "Move Node", TDialogButtons::OkCancel,
                         TDialogIcon::Question, TDialogResult::Cancel};
  if (dialogs.MessageBox(ask) != TDialogResult::Ok) return false;
  return MoveNode(entry.node, move);
}

bool CommandDropNode(IUserDialogs& dialogs, const TTreeEntry& dragged, const TTreeEntry& target) {
  // Checked before asking, so the user is never asked about a drop that cannot happen.
  if (!CanDropNode(dragged.node, target.node)) return false;
  TMessageBoxRequest ask{DropNodeQuestion(dragged.text, target.text), "Move Node", TDialogButtons::OkCancel,
                         TDialogIcon::Question, TDialogResult::Cancel};
  if (dialogs.MessageBox(ask) != TDialogResult::Ok) return false;
  return DropNode(dragged.node, target.node);
}

}  // namespace brevilo
