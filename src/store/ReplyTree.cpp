/*
 * Builds the reply tree around one message. It first follows In-Reply-To links through older
 * messages to the furthest ancestor found. It then walks back towards newer messages, attaching
 * each reply under the node whose Message-Id it names. Each node links back to its item through
 * TreeNode. The file also formats node captions and the delivery delay text used by the reader
 * summary.
 */
#include "store/ReplyTree.h"

#include <cstdio>
#include <unordered_map>

#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {

std::string ReplyNodeCaption(const TViewItem& item) {
  std::u16string subject = Utf8ToUtf16(item.Subject);
  // Truncation counts UTF-16 units: a 70-unit subject keeps its first 64 and gains "...", while
  // one of 64 or fewer is kept whole.
  std::string caption = subject.size() > 64 ? Utf16ToUtf8(subject.substr(0, 64)) + "..." : item.Subject.str();
  TCalendar c = DecodeDateTime(item.DeliveredDate);
  char when[32];
  std::snprintf(when, sizeof when, " [%02d/%02d %02d:%02d] ", c.month, c.day, c.hour, c.minute);
  return caption + when + item.From;
}

namespace {

int ImageOf(const TViewItem& item) {
  std::string type = AsciiLower(item.ContentType);
  if (type.find("multipart/") == std::string::npos) return 0;
  // After AsciiLower, a type holding "multipart/" gives 1 for multipart/mixed and 2 for any other
  // multipart.
  return type.find("multipart/mixed") != std::string::npos ? 1 : 2;
}

std::unique_ptr<TReplyNode> NodeFor(TViewItem* item, bool root) {
  auto node = std::make_unique<TReplyNode>();
  node->Item = item;
  node->Caption = ReplyNodeCaption(*item);
  node->Image = root ? 0 : ImageOf(*item);
  // The item points back to its node; the pointer stays valid only while the tree owns the node.
  item->TreeNode = node.get();
  return node;
}

}  // namespace

TReplyTree BuildReplyTree(TViewItem* item, const std::vector<TViewItem*>& list) {
  TReplyTree tree;
  // A list holding any item still at load state 0 gives an empty tree.
  for (TViewItem* i : list)
    if (i->LoadState == 0) return tree;

  // Walk towards older messages: each parent found becomes the new top.
  TViewItem* top = nullptr;
  size_t topIndex = 0;
  // The list is newest first, so a parent can only be found at a larger index than its reply, and
  // one forward pass from the item climbs the whole chain.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!top) {
      if (list[i] == item) {
        top = item;
        topIndex = i;
        // A message that replies to nothing is its own top.
        if (top->InReplyTo.empty()) break;
      }
      continue;
    }
    // Ids compare exactly here, unlike the case-insensitive map used below.
    if (list[i]->MessageId == top->InReplyTo) {
      top = list[i];
      topIndex = i;
      if (top->InReplyTo.empty()) break;
    }
  }
  if (!top) return tree;

  tree.Root = NodeFor(top, true);
  if (top == item) tree.Start = tree.Root.get();
  if (!top->MessageId.empty()) {
    // Message ids compare ignoring letter case; walk towards newer messages.
    std::unordered_map<std::string, TReplyNode*> byId;
    byId[AsciiLower(top->MessageId)] = tree.Root.get();
    // Counting down from topIndex visits ever newer messages, so a reply's older parent is already
    // in the map when the reply is reached. Replies to messages outside the tree are skipped.
    for (size_t i = topIndex; i-- > 0;) {
      TViewItem* candidate = list[i];
      auto parent = byId.find(AsciiLower(candidate->InReplyTo));
      if (candidate->InReplyTo.empty() || parent == byId.end()) continue;
      auto child = NodeFor(candidate, false);
      TReplyNode* raw = child.get();
      parent->second->Children.push_back(std::move(child));
      if (candidate == item) tree.Start = raw;
      // emplace keeps the first node for an id, so a later duplicate Message-Id does not take over
      // its replies.
      if (!candidate->MessageId.empty()) byId.emplace(AsciiLower(candidate->MessageId), raw);
    }
  }
  return tree;
}

std::string DeliveryDelayText(long long s) {
  std::string sign = "  (+";
  if (s < 0) {
    sign = "  (-";
    s = -s;
  }
  // For 3725 seconds, h = 1, m = 2 and r = 5, giving "  (+1:02:05)".
  const long long h = s / 3600, m = (s / 60) % 60, r = s % 60;
  char buf[64];
  if (h == 0 && m == 0 && r == 0) return "  (0)";
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld)", h, m, r);
  else if (m > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld)", m, r);
  else
    std::snprintf(buf, sizeof buf, "%lld sec)", r);
  return sign + buf;
}

}  // namespace brevilo
