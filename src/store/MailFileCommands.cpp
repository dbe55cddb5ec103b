// Delete, header-line commands, Message-ID and dropped files.
#include <unistd.h>

#include <cerrno>

#include "mail/FileUtilsTov.h"
#include "mail/HeaderAccess.h"
#include "mail/HeaderRewrite.h"
#include "mail/MailFileName.h"
#include "mail/TextCompare.h"
#include "store/ItemFiltering.h"
#include "store/MailFileOps.h"
#include "store/MailStore.h"

namespace brevilo {
namespace {

// Keeps the part after the last '/', or the whole path when there is none: "a/b.eml" gives "b.eml"
// and "a/" gives "".
std::string_view BareName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only items whose LoadState is 0 are loaded. The caller's loader is preferred; without one the
// item loads itself with Load(false).
void LoadIfNeeded(TViewItem& item, const TItemLoader& loader) {
  if (item.LoadState != 0) return;
  if (loader) loader(&item);
  else item.Load(false);
}

std::string UpdatedText(const char* field, const std::string& oldValue, const std::string& newValue) {
  return std::string("\"") + field + "\" is updated\r\n\r\n  Old: " + oldValue + "\r\n" + "  New: " + newValue;
}

// The default button is No, so only an explicit Yes continues.
TDialogResult Ask(IUserDialogs& dialogs, const std::string& text, const std::string& title) {
  return dialogs.MessageBox({text, title, TDialogButtons::YesNo, TDialogIcon::Question, TDialogResult::No});
}

// The memo and In-Reply-To commands differ only in the field they edit.
void EditField(TViewItem* item, IUserDialogs& dialogs, const std::string& appTitle, const TItemLoader& loader,
               const char* label, TItemText TViewItem::*field,
               bool (*apply)(TViewItem&, std::string_view, std::string&)) {
  // A null item gets an error box and nothing is asked or written.
  if (!item) {
    dialogs.MessageBox({"メール項目が特定できませんでした", appTitle, TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // Loading first means the old value shown and kept comes from a loaded item.
  LoadIfNeeded(*item, loader);
  const std::string old = (item->*field).str();
  std::string value = old;
  // The input starts at the old text. A cancelled input (false) ends the command without writing
  // or showing anything.
  if (!dialogs.InputText(std::string("\"") + label + "\" の設定： " + item->Subject,
                         "  Old: \r\n  " + old + "\r\n\r\n" + "  New: ", value))
    return;
  std::string message;
  // apply writes the header and fills message. The closing box shows that message with the
  // information icon on success and the error icon on failure.
  bool ok = apply(*item, value, message);
  dialogs.MessageBox({message, appTitle, TDialogButtons::Ok, ok ? TDialogIcon::Information : TDialogIcon::Error});
}

}  // namespace

// Returns how many items were removed. Null items and archive items are skipped. ENOENT counts as
// gone, so a file that is already missing still leaves the lists.
size_t DeleteMailFiles(TMailStore& store, const std::vector<TViewItem*>& items) {
  // Files first: an item leaves the lists only when its file is really gone.
  std::vector<TViewItem*> gone;
  std::vector<std::string> names;
  for (TViewItem* item : items) {
    if (!item || item->InArchive) continue;
    if (unlink(item->FileName.c_str()) == 0 || errno == ENOENT) {
      gone.push_back(item);
      names.emplace_back(BareName(item->FileName));
    }
  }
  // When nothing was deleted, the store is not touched.
  if (gone.empty()) return 0;
  store.RemoveItems(gone);
  // The bare names are sorted ignoring case before Root.RemoveNames gets them.
  SortNamesIgnoreCase(names);
  store.Root.RemoveNames(names);
  return gone.size();
}

// The in-memory flag changes only after the header rewrite succeeded. "Yes" marks the item
// unopened; an empty value clears the mark.
bool SetUnopened(TViewItem& item, bool unopened) {
  if (item.InArchive) return false;
  if (!RewriteHeaderField(item.FileName, "UnOpened:", unopened ? "Yes" : "", false, item.DeliveredDate)) return false;
  item.Unopened = unopened;
  return true;
}

// Writes 1 for high priority and 3 otherwise. The field changes only after the file was rewritten.
bool SetPriorityHigh(TViewItem& item, bool high) {
  if (item.InArchive) return false;
  if (!RewriteHeaderField(item.FileName, "X-Priority:", high ? "1" : "3", false, item.DeliveredDate)) return false;
  item.Priority = high ? 1 : 3;
  return true;
}

// The answer is trimmed before use. On failure item.Memo keeps its old value and message carries
// the error text.
bool SetMemo(TViewItem& item, std::string_view answer, std::string& message) {
  const std::string old = item.Memo.str();
  const std::string value = TrimBytes(answer);
  if (item.InArchive || !RewriteHeaderField(item.FileName, "Memo:", value, false, item.DeliveredDate)) {
    message = "ERROR: update of \"Memo\"";
    return false;
  }
  item.Memo = value;
  message = UpdatedText("Memo", old, value);
  return true;
}

// A non-empty old value is first added as its own "*In-Reply-To:" line (true selects adding), then
// the field itself is rewritten. Because && short-circuits, a failed step skips the steps after
// it.
bool SetInReplyTo(TViewItem& item, std::string_view answer, std::string& message) {
  const std::string old = item.InReplyTo.str();
  const std::string value = TrimBytes(answer);
  // Every earlier value is kept in its own "*In-Reply-To:" line.
  bool ok = !item.InArchive &&
            (old.empty() || RewriteHeaderField(item.FileName, "*In-Reply-To:", old, true, item.DeliveredDate)) &&
            RewriteHeaderField(item.FileName, "In-Reply-To:", value, false, item.DeliveredDate);
  if (!ok) {
    message = "ERROR: update of \"In-Reply-To\"";
    return false;
  }
  item.InReplyTo = value;
  message = UpdatedText("In-Reply-To", old, value);
  return true;
}

void EditMemo(TViewItem* item, IUserDialogs& dialogs, const std::string& appTitle, const TItemLoader& loader) {
  EditField(item, dialogs, appTitle, loader, "Memo", &TViewItem::Memo, &SetMemo);
}

void EditInReplyTo(TViewItem* item, IUserDialogs& dialogs, const std::string& appTitle, const TItemLoader& loader) {
  EditField(item, dialogs, appTitle, loader, "In-Reply-To", &TViewItem::InReplyTo, &SetInReplyTo);
}

// Returns the text to copy, a title and a message. Without a Message-ID the text is empty and the
// message says there is none.
TMessageIdCopy MessageIdCopy(const TViewItem& item) {
  if (item.MessageId.empty()) return {"", "Message-ID のコピー： " + item.Subject, "Message-ID がありません"};
  return {item.MessageId.str(), "Message-ID をコピーしました： " + item.Subject,
          "コピーした \"Message-ID\"\r\n\r\n" + item.MessageId};
}

// Returns one entry per path in order, or an empty list when the user declines. Each name not
// ending in ".eml" (any case) asks whether to continue, and one No stops before anything is
// copied.
std::vector<std::string> DropMailFiles(const std::vector<std::string>& paths, bool copyMode,
                                       const std::string& currentFolder, const std::string& appTitle,
                                       IUserDialogs& dialogs) {
  std::vector<std::string> saved;
  for (const std::string& path : paths) {
    std::string_view name = BareName(path);
    bool eml = name.size() >= 4 && AsciiEqualsIgnoreCase(name.substr(name.size() - 4), ".eml");
    if (!eml && Ask(dialogs, "non \"*.EML\" file is included. Continue?", "Checking dropped file extentions") !=
                    TDialogResult::Yes)
      return saved;
  }
  if (Ask(dialogs, std::string(copyMode ? "Copy " : "Accept ") + std::to_string(paths.size()) + " EML file(s) ?",
          appTitle) != TDialogResult::Yes)
    return saved;

  std::string folder = currentFolder;
  // In copy mode the folder chooser repeats until a folder is picked or the user confirms
  // cancelling.
  if (copyMode) {
    for (;;) {
      folder = dialogs.ChooseFolder({"Select Folder", currentFolder, "", ""});
      if (!folder.empty()) break;
      if (Ask(dialogs, "Cancel ?", "Select Folder") == TDialogResult::Yes) return saved;
    }
  }
  // Adds a trailing slash so the folder can be joined with file names.
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const std::string& path : paths) {
    std::string bytes;
    // An unreadable file gets an "*ERROR*: " entry; every other path gets whatever
    // SaveMessageToFolder returns.
    if (!ReadFileToStream(path, bytes)) {
      saved.push_back("*ERROR*: " + path);
      continue;
    }
    saved.push_back(SaveMessageToFolder(bytes, folder));
  }
  return saved;
}

}  // namespace brevilo
