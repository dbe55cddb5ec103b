// A downloaded message reaches the store with its header: one item added in
// its place (or the item of its name read again), the views told where, and
// nothing else of the folder read or rebuilt.
#include <gtest/gtest.h>

#include "store/MailStore.h"
#include "store/StoreFixture.h"

using namespace brevilo;
using brevilo::testing::Message;
using brevilo::testing::TTempFolder;

namespace {

// Every call an observer gets, as text.
struct TRecorder : IMailStoreObserver {
  std::vector<std::string> calls;
  static std::string Row(std::optional<size_t> row) { return row ? std::to_string(*row) : "-"; }
  void ItemAdded(TViewItem* item, size_t index, std::optional<size_t> row) override {
    calls.push_back("added " + std::string(TMailStore::NameOf(*item)) + " " + std::to_string(index) + " " + Row(row));
  }
  void ItemChanged(TViewItem* item, std::optional<size_t> row) override {
    calls.push_back("changed " + std::string(TMailStore::NameOf(*item)) + " " + Row(row));
  }
  void ItemsRemoved(const std::vector<TViewItem*>& items) override {
    calls.push_back("removed " + std::to_string(items.size()));
  }
};

const char* kDate = "Mon, 01 Jan 2024 09:00:00 +0900";

std::string HeaderOf(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 4); }

// Opens a folder of the given message names and reads every header.
void OpenLoaded(TMailStore& store, const TTempFolder& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) dir.Write(name + ".eml", Message(name, kDate));
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  for (int i = 0; i < 1000 && !store.IdlePass(false).done; ++i) {
  }
  ASSERT_TRUE(store.AllLoaded());
}

}  // namespace

TEST(AddStoredMessage, AddsByDateReadsAgainByNameAndTellsTheObservers) {
  TTempFolder dir("stored");
  TMailStore store;
  OpenLoaded(store, dir, {"a", "b"});
  store.RefreshSelection(std::nullopt);
  TRecorder recorder;
  store.AddObserver(&recorder);

  // The header comes with the call: the file itself is looked at for its size only.
  const std::string arrived = Message("=?UTF-8?B?5pel5pys6Kqe?=", "Tue, 02 Jan 2024 10:00:00 +0900");
  dir.Write("n.eml", arrived);
  EXPECT_EQ(store.AddStoredMessage(dir / "n.eml", HeaderOf(arrived)), size_t{0});
  ASSERT_EQ(store.AllItems().size(), 3u);
  TViewItem* added = store.AllItems()[0].get();
  EXPECT_EQ(added->LoadState, 1);
  EXPECT_EQ(added->Subject.view(), "日本語");
  EXPECT_EQ(added->FileSize, static_cast<long long>(arrived.size()));
  ASSERT_EQ(store.ShownItems().size(), 3u);
  EXPECT_EQ(store.ShownItems()[0], added);
  EXPECT_EQ(store.PendingCount(), 0);

  // The same name (up to case) again: the item is read again where it is.
  const std::string again = Message("again", kDate);
  dir.Write("b.eml", again);
  EXPECT_EQ(store.AddStoredMessage(dir / "B.eml", HeaderOf(again)), std::nullopt);  // no such file
  EXPECT_EQ(store.AddStoredMessage(dir / "b.eml", HeaderOf(again)), std::optional<size_t>(1));  // names descend
  EXPECT_EQ(store.AllItems()[1]->Subject.view(), "again");
  EXPECT_EQ(store.AllItems().size(), 3u);

  // A header that does not parse is read from the file instead.
  dir.Write("c.eml", Message("c", kDate));
  EXPECT_EQ(store.AddStoredMessage(dir / "c.eml", "Subject: cut\r\n"), size_t{1});  // after the newer n
  EXPECT_EQ(store.AllItems()[1]->Subject.view(), "c");
  EXPECT_EQ(store.PendingCount(), 0);

  // A file of another folder, or none, is not the store's.
  TTempFolder other("stored-other");
  other.Write("x.eml", Message("x", kDate));
  EXPECT_EQ(store.AddStoredMessage(other / "x.eml", HeaderOf(Message("x", kDate))), std::nullopt);

  store.RemoveItems({added});
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"added n.eml 0 0", "changed b.eml 1", "added c.eml 1 1",
                                                      "removed 1"}));
  store.RemoveObserver(&recorder);
}

// A download's row goes where the list's order puts it: by its date among the
// items, by the sorted column in a list the user sorted; no re-sort needed.
TEST(AddStoredMessage, TheNewRowTakesItsPlaceInTheListsOrder) {
  TTempFolder dir("stored-order");
  dir.Write("a.eml", Message("a", "Mon, 01 Jan 2024 09:00:00 +0900"));
  dir.Write("c.eml", Message("c", "Wed, 03 Jan 2024 09:00:00 +0900"));
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  for (int i = 0; i < 1000 && !store.IdlePass(false).done; ++i) {
  }
  ASSERT_TRUE(store.AllLoaded());
  store.RefreshSelection(std::nullopt);
  TRecorder recorder;
  store.AddObserver(&recorder);
  const auto add = [&](const std::string& subject, const char* date) {
    const std::string message = Message(subject, date);
    dir.Write(subject + ".eml", message);
    return store.AddStoredMessage(dir / (subject + ".eml"), HeaderOf(message));
  };
  const auto shownSubjects = [&] {
    std::string out;
    for (const TViewItem* item : store.ShownItems()) out += item->Subject.view();
    return out;
  };

  EXPECT_EQ(add("b", "Tue, 02 Jan 2024 09:00:00 +0900"), size_t{1});  // newest first: c b a
  EXPECT_EQ(shownSubjects(), "cba");
  store.SortShownByColumn(TListColumn::Subject, false);
  EXPECT_EQ(add("d", "Thu, 04 Jan 2024 09:00:00 +0900"), size_t{0});
  EXPECT_EQ(add("aa", "Sun, 31 Dec 2023 09:00:00 +0900"), size_t{4});
  EXPECT_EQ(shownSubjects(), "aaabcd");  // by subject, as sorted
  store.RefreshSelection(std::nullopt);
  EXPECT_EQ(shownSubjects(), "dcbaaa");  // the items' own order, by date
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"added b.eml 1 1", "added d.eml 0 3", "added aa.eml 4 1"}));
  store.RemoveObserver(&recorder);
}

TEST(AddStoredMessage, AnEntryOfTheTreeDoesNotShowTheNewMessage) {
  TTempFolder dir("stored-tree");
  TMailStore store;
  OpenLoaded(store, dir, {"a"});
  TFilterNode* node = store.Root.AddChild("work");
  node->AddItem("a.eml");
  store.RefreshSelection(EntryForNode(node));
  ASSERT_EQ(store.ShownItems().size(), 1u);
  TRecorder recorder;
  store.AddObserver(&recorder);
  dir.Write("n.eml", Message("n", kDate));
  EXPECT_EQ(store.AddStoredMessage(dir / "n.eml", HeaderOf(Message("n", kDate))), size_t{0});
  EXPECT_EQ(store.ShownItems().size(), 1u);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"added n.eml 0 -"}));
  // The name index grew with the item: the entry's own message is still found.
  store.RefreshSelection(EntryForNode(node));
  ASSERT_EQ(store.ShownItems().size(), 1u);
  EXPECT_EQ(TMailStore::NameOf(*store.ShownItems()[0]), "a.eml");
  store.RemoveObserver(&recorder);
}

TEST(ListSavedFile, ASavedFileTakesTheSamePathAsADownload) {
  TTempFolder dir("saved-file");
  TMailStore store;
  OpenLoaded(store, dir, {"b", "c", "d"});  // rows d c b
  store.RefreshSelection(std::nullopt);
  TRecorder recorder;
  store.AddObserver(&recorder);
  // Appended, in the middle, and an existing name read again from its file;
  // each told to the views with its row, the shown rows in item order.
  dir.Write("a.eml", Message("a", kDate));
  dir.Write("m.eml", Message("m", kDate));
  EXPECT_EQ(store.ListSavedFile(dir / "a.eml", -1), dir / "a.eml");
  EXPECT_EQ(store.ListSavedFile(dir / "m.eml", 1), dir / "m.eml");
  dir.Write("c.eml", Message("c again", kDate));
  EXPECT_EQ(store.ListSavedFile(dir / "c.eml", 0), dir / "c.eml");
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"added a.eml 3 3", "added m.eml 1 1", "changed c.eml 2"}));
  std::vector<std::string> shown;
  for (const TViewItem* item : store.ShownItems()) shown.emplace_back(TMailStore::NameOf(*item));
  EXPECT_EQ(shown, (std::vector<std::string>{"d.eml", "m.eml", "c.eml", "b.eml", "a.eml"}));
  EXPECT_EQ(store.AllItems()[2]->Subject.view(), "c again");
  EXPECT_EQ(store.PendingCount(), 0);
  // A saver's failure is handed back untouched.
  EXPECT_EQ(store.ListSavedFile("*ERROR*: disk full", 0), "*ERROR*: disk full");
  EXPECT_EQ(recorder.calls.size(), 3u);
  store.RemoveObserver(&recorder);
}
