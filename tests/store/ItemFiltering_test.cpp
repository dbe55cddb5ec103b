#include "store/ItemFiltering.h"

#include <gtest/gtest.h>

#include "mail/AtomicFile.h"
#include "store/StoreFixture.h"
#include "store/TreeCommands.h"
#include "support/ScriptedDialogs.h"

using namespace brevilo;
using brevilo::testing::TTempFolder;
using Lines = std::vector<std::string>;

namespace {

Lines LinesOf(const TFilterNode& root) {
  Lines lines;
  root.ToLines(lines);
  return lines;
}

Lines Names(const TFilterNode& node) {
  Lines names;
  node.ItemNames(names);
  return names;
}

// UTF-16 LE or BE bytes of ASCII text.
std::string Utf16Ascii(const std::string& text, bool bigEndian) {
  std::string out;
  for (char c : text) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

}  // namespace

TEST(TreeFile, ParseRules) {
  struct Case {
    const char* what;
    Lines lines;
    Lines expected;  // ToLines of the result
  };
  const Case cases[] = {
      {"equal paths merge", {"<<A", "m1.eml", ">>A", "<<A", "m2.eml", ">>A"}, {"<<A", "m1.eml", "m2.eml", ">>A"}},
      {"lines outside nodes dropped", {"x.eml", "<<A", "m1.eml", ">>A", "y.eml"}, {"<<A", "m1.eml", ">>A"}},
      {"stray close is harmless", {">>", "<<A", ">>A", ">>A", "<<B", "m.eml", ">>B"}, {"<<A", ">>A", "<<B", "m.eml", ">>B"}},
      {"nesting and reopened child",
       {"<<W", "<<Old", "o1.eml", ">>Old", "w.eml", ">>W", "<<W", "<<Old", "o2.eml", ">>Old", ">>W"},
       {"<<W", "<<Old", "o1.eml", "o2.eml", ">>Old", "w.eml", ">>W"}},
      {"names taken unchanged", {"<< spaced ", "m.eml", ">>whatever"}, {"<< spaced ", "m.eml", ">> spaced "}},
      {"empty lines ignored, empty name kept", {"", "<<", "", "m.eml", ">>"}, {"<<", "m.eml", ">>"}},
  };
  for (const auto& c : cases) {
    TFilterNode root("*all", nullptr);
    root.ParseLines(c.lines);
    EXPECT_EQ(LinesOf(root), c.expected) << c.what;
  }
}

TEST(TreeFile, WritesChildrenBeforeOwnMembers) {
  TFilterNode root("*all", nullptr);
  TFilterNode* work = root.AddChild("Work");
  TFilterNode* old = work->AddChild("Old");
  work->AddItem("w.eml");
  old->AddItem("o.eml");
  EXPECT_EQ(LinesOf(root), (Lines{"<<Work", "<<Old", "o.eml", ">>Old", "w.eml", ">>Work"}));
  EXPECT_EQ(old->OpenMark, "<<");
  EXPECT_EQ(old->CloseMark, ">>");
}

TEST(TreeFile, SavesUtf16WithBomAndReadsEveryEncoding) {
  TTempFolder dir("treefile");
  TFilterNode root("*all", nullptr);
  TFilterNode* node = root.AddChild("仕事");
  node->AddItem("24c05ncv.件名.eml");
  ASSERT_TRUE(root.SaveToFile(dir / "brevilo.txt"));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(dir / "brevilo.txt", bytes));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));

  TFilterNode back("*all", nullptr);
  ASSERT_TRUE(back.LoadFromFile(dir / "brevilo.txt"));
  EXPECT_EQ(LinesOf(back), LinesOf(root));

  const std::string text = "<<A\r\nm.eml\r\n>>A\r\n";
  const Lines expected{"<<A", "m.eml", ">>A"};
  const std::string forms[] = {
      "\xEF\xBB\xBF" + text,
      text,
      "<<A\nm.eml\n>>A\n",
      std::string("\xFF\xFE") + Utf16Ascii(text, false),
      std::string("\xFE\xFF") + Utf16Ascii(text, true),
  };
  for (const auto& form : forms) {
    TFilterNode parsed("*all", nullptr);
    parsed.LoadFromBytes(form);
    EXPECT_EQ(LinesOf(parsed), expected);
  }
}

TEST(TreeFile, MissingFileGivesEmptyTree) {
  TFilterNode root("*all", nullptr);
  root.AddChild("stale");
  EXPECT_FALSE(root.LoadFromFile("/nonexistent/brevilo.txt"));
  EXPECT_TRUE(root.Children.empty());
}

TEST(FilterNode, MembersAcrossTheTree) {
  TFilterNode root("*all", nullptr);
  root.ParseLines({"<<Work", "<<Old", "A.eml", ">>Old", "b.eml", ">>Work", "<<Home", "a.EML", "c.eml", ">>Home"});
  TFilterNode* work = root.FindChild("Work");
  ASSERT_NE(work, nullptr);

  Lines direct, all;
  work->CollectMemberNames(direct, false);
  work->CollectMemberNames(all, true);
  EXPECT_EQ(direct, Lines{"b.eml"});
  EXPECT_EQ(all, (Lines{"b.eml", "A.eml"}));

  Lines paths;
  root.FindPathsContaining(paths, "", "a.eml");
  EXPECT_EQ(paths, (Lines{"[*all][Work][Old]", "[*all][Home]"}));

  Lines gone{"C.EML", "a.eml"};
  SortNamesIgnoreCase(gone);
  root.RemoveNames(gone);
  EXPECT_EQ(LinesOf(root), (Lines{"<<Work", "<<Old", ">>Old", "b.eml", ">>Work", "<<Home", ">>Home"}));
}

TEST(FilterNode, StructureOperations) {
  TFilterNode root("*all", nullptr);
  TFilterNode* a = root.AddChild("A");
  TFilterNode* b = root.AddChild("B");
  TFilterNode* c = root.AddChild("C");
  EXPECT_EQ(root.FindPath({"A", "x"})->Parent, a);
  EXPECT_EQ(root.FindPath({}), nullptr);

  c->SetPosition(0);
  EXPECT_EQ(root.Children[0].get(), c);
  b->MoveUnder(a);
  EXPECT_EQ(b->Parent, a);
  EXPECT_EQ(a->Children.back().get(), b);
  // Moving a node into its own subtree would detach it from the tree.
  a->MoveUnder(b);
  EXPECT_EQ(a->Parent, &root);
  EXPECT_EQ(b->Parent, a);
  root.MoveUnder(a);  // the root stays the root
  EXPECT_EQ(root.Parent, nullptr);

  a->SetItems({"1.eml", "2.eml"});
  a->DeleteItem(0);
  a->DeleteItem(7);
  EXPECT_EQ(Names(*a), Lines{"2.eml"});
  root.RemoveChild(a);
  EXPECT_EQ(root.Children.size(), 1u);
}

TEST(FilterNode, PurgeDropsOnlyMemberLinesOfMissingFiles) {
  Lines lines{"<<A", "Kept.EML", "gone.eml", ">>A", "<<B", "other.eml", ">>B"};
  Lines existing{"other.eml", "kept.eml"};
  SortNamesIgnoreCase(existing);
  PurgeMemberLines(lines, existing);
  EXPECT_EQ(lines, (Lines{"<<A", "Kept.EML", ">>A", "<<B", "other.eml", ">>B"}));
}

TEST(TreeCommands, MovesKeepViewAndModelOrderTogether) {
  TFilterNode root("*all", nullptr);
  TFilterNode* a = root.AddChild("A");
  TFilterNode* b = root.AddChild("B");
  TFilterNode* c = root.AddChild("C");
  TFilterNode* deep1 = a->AddChild("d1");
  a->AddChild("d2");

  EXPECT_EQ(TreeViewIndex(a), 1);  // "*others" sits at 0 below the root
  EXPECT_EQ(TreeViewIndex(deep1), 0);
  EXPECT_FALSE(MoveNode(a, TNodeMove::Top));
  EXPECT_FALSE(MoveNode(a, TNodeMove::Up));
  EXPECT_FALSE(MoveNode(c, TNodeMove::Bottom));
  EXPECT_FALSE(MoveNode(c, TNodeMove::Down));
  EXPECT_FALSE(MoveNode(&root, TNodeMove::Top));
  EXPECT_TRUE(MoveNode(c, TNodeMove::Top));
  EXPECT_TRUE(MoveNode(a, TNodeMove::Up));
  EXPECT_TRUE(MoveNode(deep1, TNodeMove::Down));
  EXPECT_EQ(LinesOf(root), (Lines{"<<A", "<<d2", ">>d2", "<<d1", ">>d1", ">>A", "<<C", ">>C", "<<B", ">>B"}));
  EXPECT_TRUE(MoveNode(c, TNodeMove::Bottom));
  EXPECT_EQ(root.Children.back().get(), c);
  EXPECT_EQ(TreeViewIndex(b), 2);
}

TEST(TreeCommands, RenameAddDeleteAndDrop) {
  TFilterNode root("*all", nullptr);
  TFilterNode* a = root.AddChild("A");
  TFilterNode* b = a->AddChild("B");
  EXPECT_EQ(AddChildNode(a, ""), nullptr);
  EXPECT_FALSE(RenameNode(a, "A"));
  EXPECT_TRUE(RenameNode(b, ""));
  EXPECT_EQ(LinesOf(root), (Lines{"<<A", "<<", ">>", ">>A"}));

  TFilterNode* twin = AddChildNode(&root, "A");  // a second node of the same name; merges on reload
  ASSERT_NE(twin, nullptr);
  twin->AddItem("t.eml");
  TFilterNode reloaded("*all", nullptr);
  reloaded.ParseLines(LinesOf(root));
  EXPECT_EQ(reloaded.Children.size(), 1u);

  EXPECT_FALSE(CanDropNode(a, a));
  EXPECT_FALSE(CanDropNode(a, &root));  // its parent
  EXPECT_FALSE(CanDropNode(a, b));      // inside its subtree
  EXPECT_FALSE(CanDropNode(&root, a));
  EXPECT_TRUE(DropNode(b, twin));
  EXPECT_EQ(b->Parent, twin);
  EXPECT_FALSE(DeleteNode(&root));
  EXPECT_TRUE(DeleteNode(twin));
  EXPECT_EQ(root.Children.size(), 1u);
}

TEST(TreeCommands, PuttingMessagesInNodes) {
  TFilterNode root("*all", nullptr);
  TFilterNode* src = root.AddChild("src");
  TFilterNode* dst = root.AddChild("dst");
  src->SetItems({"a.eml", "b.eml", "c.eml"});
  dst->SetItems({"A.EML"});

  EXPECT_EQ(PutMessagesInNode(dst, src, {"a.eml", "b.eml", "b.eml"}, false), 1u);  // copy
  EXPECT_EQ(Names(*dst), (Lines{"A.EML", "b.eml"}));
  EXPECT_EQ(Names(*src).size(), 3u);

  EXPECT_EQ(PutMessagesInNode(dst, src, {"C.eml"}, true), 1u);  // move
  EXPECT_EQ(Names(*src), (Lines{"a.eml", "b.eml"}));
  // Onto "*others" (no node): a move only takes the names out of the source.
  EXPECT_EQ(PutMessagesInNode(nullptr, src, {"a.eml"}, true), 0u);
  EXPECT_EQ(Names(*src), Lines{"b.eml"});
}

TEST(TreeCommands, WhichNodesReport) {
  TFilterNode root("*all", nullptr);
  root.ParseLines({"<<Work", "<<Old", "m.eml", ">>Old", ">>Work", "<<Home", "M.EML", ">>Home"});
  EXPECT_EQ(WhichNodesReport(root, "m.eml", "Hello", "\"a@example.com\"", "2024/03/05 14:30:15"),
            "Hello\r\n  from \"a@example.com\"\r\n  at 2024/03/05 14:30:15\r\n\r\n"
            "2個のツリー項目に所属しています\r\n\r\n(1) [*all][Work][Old]\r\n(2) [*all][Home]");
  EXPECT_EQ(WhichNodesReport(root, "x.eml", "S", "F", "D"), "S\r\n  from F\r\n  at D\r\n\r\nどのツリー項目にも所属していません");
}

TEST(TreeCommands, MenuStateAndEntries) {
  TFilterNode root("*all", nullptr);
  TFilterNode* others = root.AddChild("*others");
  EXPECT_EQ(EntryForNode(&root).kind, TTreeEntryKind::All);
  EXPECT_EQ(EntryForNode(others).kind, TTreeEntryKind::Others);
  auto all = TreeMenuStateFor(TTreeEntryKind::All);
  EXPECT_TRUE(all.addChild);
  EXPECT_FALSE(all.deleteNode || all.rename || all.move);
  auto none = TreeMenuStateFor(TTreeEntryKind::Others);
  EXPECT_FALSE(none.addChild || none.deleteNode || none.rename || none.move);
  auto node = TreeMenuStateFor(TTreeEntryKind::Node);
  EXPECT_TRUE(node.addChild && node.deleteNode && node.rename && node.move);
}

TEST(TreeCommands, DialogDrivenCommands) {
  brevilo::testing::TScriptedDialogs dialogs;
  TFilterNode root("*all", nullptr);
  TFilterNode* a = root.AddChild("A");

  dialogs.AnswerInput(true, "New");
  TFilterNode* added = CommandAddChild(dialogs, EntryForNode(a));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(dialogs.asked.back().title, "Add Child Node");
  EXPECT_EQ(dialogs.asked.back().text, "Add Child of <A>");

  EXPECT_FALSE(CommandRename(dialogs, EntryForNode(added)));  // cancelled
  dialogs.AnswerInput(true, "Renamed");
  EXPECT_TRUE(CommandRename(dialogs, EntryForNode(added)));
  EXPECT_EQ(added->Name, "Renamed");

  EXPECT_FALSE(CommandMove(dialogs, EntryForNode(&root), TNodeMove::Up));
  EXPECT_EQ(dialogs.asked.back().text, "cannot move TopNode");

  EXPECT_FALSE(CommandDelete(dialogs, EntryForNode(a)));  // unscripted: the default is Cancel
  EXPECT_EQ(dialogs.asked.back().text, "<A>: delete ?");
  EXPECT_EQ(dialogs.asked.back().defaultButton, TDialogResult::Cancel);
  dialogs.AnswerMessage(TDialogResult::Ok);
  EXPECT_TRUE(CommandDelete(dialogs, EntryForNode(a)));
  EXPECT_TRUE(root.Children.empty());
}

TEST(NameSet, AsciiCaseFoldingOnly) {
  TNameSet set({"24c05ncv.Weekly Report.eml", "ÄBC.eml", "x.eml", "[Z]@.eml"});
  struct Case {
    const char* name;
    bool expected;
  };
  const Case cases[] = {
      {"24C05NCV.WEEKLY REPORT.EML", true},  // folded across every 8-byte block
      {"24c05ncv.Weekly Report.eml", true},
      {"24c05ncv.Weekly Report.em", false},
      {"24c05ncv.Weekly Report.eml ", false},
      {"Äbc.EML", true},
      {"äbc.eml", false},  // only ASCII letters fold
      {"X.EML", true},
      {"[z]@.eml", true},
      {"{Z}`.eml", false},  // neighbours of the letter range do not fold
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(set.Contains(c.name), c.expected) << c.name;
  EXPECT_FALSE(TNameSet({}).Contains("a"));
}
