// The reply-relationship tree of a message among the messages of its list,
// linked by Message-Id and In-Reply-To.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mail/ViewItem.h"

namespace brevilo {

struct TReplyNode {
  TViewItem* Item = nullptr;
  std::string Caption;  // subject (64 units at most), " [mm/dd hh:nn] ", From
  int Image = 0;        // 0 none, 1 multipart/mixed, 2 other multipart (never on the root)
  std::vector<std::unique_ptr<TReplyNode>> Children;
};

struct TReplyTree {
  std::unique_ptr<TReplyNode> Root;  // null when no tree is built
  TReplyNode* Start = nullptr;       // the node of the item asked for
};

// list: newest first. No tree while any item of the list is unloaded, or when
// the item is not in the list.
TReplyTree BuildReplyTree(TViewItem* item, const std::vector<TViewItem*>& list);

// Caption of a reply-tree node.
std::string ReplyNodeCaption(const TViewItem& item);

// "  (+1:02:05)", "  (-3 sec)", "  (0)" for a delivery delay in seconds.
std::string DeliveryDelayText(long long seconds);

}  // namespace brevilo
