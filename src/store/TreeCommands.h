// The folder tree commands as operations on the node model. The tree view
// shows "*all" (the root), then "*others" as the root's first entry, then the
// root's children; these functions keep the node order equal to that view.
// The window asks through IUserDialogs, applies the result to its view and
// saves the tree afterwards.
#pragma once
#include <string>
#include <vector>

#include "mail/UserDialogs.h"
#include "store/ItemFiltering.h"

namespace brevilo {

enum class TTreeEntryKind { None, All, Others, Node };

// An entry of the tree view: its text and the node it carries (none for "*others").
struct TTreeEntry {
  TTreeEntryKind kind = TTreeEntryKind::None;
  TFilterNode* node = nullptr;
  std::string text;
};

// Entry for a node (the root gives All, a node named "*others" gives Others).
TTreeEntry EntryForNode(TFilterNode* node);
TTreeEntry OthersEntry();

struct TTreeMenuState {
  bool addChild = false, deleteNode = false, rename = false, move = false;
};
TTreeMenuState TreeMenuStateFor(TTreeEntryKind kind);

// Index of the node's entry among its tree-view siblings ("*others" counts).
int TreeViewIndex(const TFilterNode* node);

enum class TNodeMove { Top, Up, Down, Bottom };

// Model operations. Each returns whether the tree changed.
TFilterNode* AddChildNode(TFilterNode* parent, const std::string& name);  // nullptr for ""
bool DeleteNode(TFilterNode* node);                                        // not the root
bool RenameNode(TFilterNode* node, const std::string& newName);            // exact comparison
bool MoveNode(TFilterNode* node, TNodeMove move);                          // not the root
// A node may be dropped on target when target is not the node, not its
// parent and not inside its subtree.
bool CanDropNode(const TFilterNode* dragged, const TFilterNode* target);
bool DropNode(TFilterNode* dragged, TFilterNode* target);
// Adds the names not yet members of target (when it is a node); for a move,
// also removes every name from source (when it is a node). Returns the count added.
size_t PutMessagesInNode(TFilterNode* target, TFilterNode* source, const std::vector<std::string>& names,
                         bool move);

// Texts of the questions.
std::string MoveNodeQuestion(TNodeMove move, const std::string& text);
std::string DropNodeQuestion(const std::string& draggedText, const std::string& targetText);
struct TDropMessagesQuestion {
  std::string title, text;
};
TDropMessagesQuestion DropMessagesQuestion(bool copy, const std::string& targetText, size_t count);

// The "which nodes" report of a message (file name without folder).
std::string WhichNodesReport(const TFilterNode& root, const std::string& fileName, std::string_view subject,
                             const std::string& from, const std::string& deliveredText);

// Dialog-driven commands: they ask, act on the model and return whether it changed.
TFilterNode* CommandAddChild(IUserDialogs& dialogs, const TTreeEntry& entry);
bool CommandDelete(IUserDialogs& dialogs, const TTreeEntry& entry);
bool CommandRename(IUserDialogs& dialogs, const TTreeEntry& entry);
bool CommandMove(IUserDialogs& dialogs, const TTreeEntry& entry, TNodeMove move);
bool CommandDropNode(IUserDialogs& dialogs, const TTreeEntry& dragged, const TTreeEntry& target);

}  // namespace brevilo
