/*
 * Tests BuildReplyTree, which links items through MessageId and InReplyTo, climbs from the start
 * item to the root, and hangs the replies below it in date order, oldest first. The tests also
 * cover DeliveryDelayText.
 */
#include <gtest/gtest.h>

#include "store/ReplyTree.h"

using namespace brevilo;

namespace {

struct Mail {
  std::string id, inReplyTo;
  // Becomes the item's DeliveredDate; larger means later.
  double day;
};

// Items built newest first, as the folder list holds them.
std::vector<std::unique_ptr<TViewItem>> MakeList(const std::vector<Mail>& mails) {
  std::vector<std::unique_ptr<TViewItem>> items;
  for (const Mail& m : mails) {
    auto item = TViewItem::Create("/f/" + m.id + ".eml");
    // Every item is marked loaded, because no tree is built while any item is unloaded.
    item->LoadState = 1;
    item->MessageId = m.id;
    item->InReplyTo = m.inReplyTo;
    item->Subject = "s" + m.id;
    item->DeliveredDate = m.day;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<TViewItem*> Ptrs(const std::vector<std::unique_ptr<TViewItem>>& items) {
  std::vector<TViewItem*> out;
  for (auto& i : items) out.push_back(i.get());
  return out;
}

}  // namespace

TEST(ReplyTree, ChainFromTheRootWithSiblingsOlderFirst) {
  // Replies to <a> have days 5, 3 and 2, so their order becomes <b>, <r1>, <r2>. Start is the node
  // of <c>, under <b>.
  auto items = MakeList({{"<r2>", "<a>", 5}, {"<c>", "<b>", 4}, {"<r1>", "<a>", 3}, {"<b>", "<a>", 2}, {"<a>", "", 1}});
  auto list = Ptrs(items);
  TReplyTree t = BuildReplyTree(list[1], list);  // "<c>" replies to "<b>" which replies to "<a>"
  ASSERT_TRUE(t.Root);
  EXPECT_EQ(t.Root->Item->MessageId, "<a>");
  ASSERT_EQ(t.Root->Children.size(), 3u);
  EXPECT_EQ(t.Root->Children[0]->Item->MessageId, "<b>");
  EXPECT_EQ(t.Root->Children[1]->Item->MessageId, "<r1>");
  EXPECT_EQ(t.Root->Children[2]->Item->MessageId, "<r2>");
  ASSERT_EQ(t.Root->Children[0]->Children.size(), 1u);
  EXPECT_EQ(t.Start, t.Root->Children[0]->Children[0].get());
}

TEST(ReplyTree, MissingParentOrEmptyIdGivesASingleNode) {
  // <x> is not in the list, so <r> is its own root. The second case has empty ids, which link
  // nothing.
  auto items = MakeList({{"<r>", "<x>", 2}, {"", "", 1}});
  auto list = Ptrs(items);
  TReplyTree a = BuildReplyTree(list[0], list);
  ASSERT_TRUE(a.Root);
  EXPECT_TRUE(a.Root->Children.empty());
  auto items2 = MakeList({{"<r>", "", 2}, {"", "", 1}});
  items2[0]->InReplyTo = "";
  items2[1]->MessageId = "";
  auto list2 = Ptrs(items2);
  TReplyTree b = BuildReplyTree(list2[1], list2);
  ASSERT_TRUE(b.Root);
  EXPECT_TRUE(b.Root->Children.empty());
}

TEST(ReplyTree, NoTreeWhileAnItemIsUnloaded) {
  auto items = MakeList({{"<b>", "<a>", 2}, {"<a>", "", 1}});
  // A single unloaded item in the list is enough to give no root.
  items[1]->LoadState = 0;
  auto list = Ptrs(items);
  EXPECT_FALSE(BuildReplyTree(list[0], list).Root);
}

TEST(ReplyTree, DeliveryDelayText) {
  const std::pair<long long, const char*> cases[] = {
      {0, "  (0)"}, {3725, "  (+1:02:05)"}, {-61, "  (-1:01)"}, {59, "  (+59 sec)"}, {3600, "  (+1:00:00)"}};
  for (auto [s, text] : cases) EXPECT_EQ(DeliveryDelayText(s), text) << s;
}
