// The main window's commands on stored message files: copy, backup, save as
// folder, delete, the read / priority marks, memo, In-Reply-To, Message-ID
// and files dropped onto the window. The flows and the work are in
// store/MailFileFlows and store/MailFileOps; here they are asked for.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTableView>
#include <QUrl>
#include <algorithm>

#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "ui/PictureConfirm.h"
#include "ui/ProgressForm.h"
#include "ui/QtUserDialogs.h"

namespace brevilo {

namespace {

// The order matches the handlers and questions tables in MarkCommand, which are indexed by these
// values.
enum TMarkKind { MarkRead, MarkUnread, MarkHigh, MarkOrdinary };

// The shortest gap between two progress text updates in RunWithProgress.
constexpr qint64 kRepaintIntervalMs = 40;

// Busy cursor for the life of a scope.
struct TBusyCursor {
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

// A count with grouped digits and no decimals, for confirmations and error texts.
std::string Count(size_t n) { return FormatGrouped(static_cast<double>(n), 0); }

}  // namespace

std::string TMainForm::AppTitle() const {
  const QString name = QApplication::applicationName();
  // Falls back to the fixed name when the application has no name set.
  return name.isEmpty() ? "Brevilo" : S(name);
}

TItemLoader TMainForm::Loader() {
  // The loader reports success when the item's LoadState is nonzero after the counted load.
  return [this](TViewItem* item) {
    store_.LoadItemCounted(item);
    return item->LoadState != 0;
  };
}

// A popup menu's list takes precedence; otherwise file commands act on the main list.
const TMailListHook* TMainForm::CommandList() const { return popupList_ ? popupList_ : &mainList_; }

// Lists are tried in order: the popup's list, then the main list if it has focus, then the search
// list if its view has focus. Callers do nothing when this returns null.
const TMailListHook* TMainForm::FocusedList() const {
  if (popupList_) return popupList_;
  if (list_->hasFocus()) return &mainList_;
  if (searchList_ && searchList_->View && searchList_->View->hasFocus()) return searchList_;
  return nullptr;
}

// Without a popup list this reports an error and returns null. Otherwise it returns the item under
// the popup row only if the store still holds it, so a row whose item is gone yields null and
// shows emptyText when one is given.
TViewItem* TMainForm::PopupTarget(const char* emptyText) {
  if (!popupList_) {
    ErrorMessage("TMenuItem(SrcAction.ActionComponent).GetParentComponent is not TPopupMenu");
    return nullptr;
  }
  // A negative popupRow_ or a hook without ItemAt gives no item.
  TViewItem* item = popupRow_ >= 0 && popupList_->ItemAt ? popupList_->ItemAt(popupRow_) : nullptr;
  const bool listed = item && std::any_of(store_.AllItems().begin(), store_.AllItems().end(),
                                          [item](const auto& i) { return i.get() == item; });
  if (!listed) {
    if (emptyText) ErrorMessage(emptyText);
    return nullptr;
  }
  return item;
}

// Null rows are skipped with a debug note, so the result can be shorter than rows.
std::vector<TViewItem*> TMainForm::ItemsOfRows(const std::vector<TViewItem*>& rows) {
  std::vector<TViewItem*> items;
  items.reserve(rows.size());
  for (TViewItem* item : rows) {
    if (item)
      items.push_back(item);
    else
      DebugMessage("ERROR: _ListView.Items[I].Data is not TViewItem");
  }
  return items;
}

// Collects what the file flows need from the window; a flow may change LastTargetPath in the
// context, and RunFileFlow copies it back.
TFileFlowContext TMainForm::FileFlowContext(const std::string& caption) {
  TFileFlowContext ctx(Dialogs());
  ctx.AppTitle = AppTitle();
  ctx.CurrentFolder = store_.CurrentFolder;
  ctx.ArchiveMode = store_.ArchiveMode;
  ctx.PrefixPatterns = account_.MLPreFix;
  ctx.LastTargetPath = LastTargetPath;
  ctx.Loader = Loader();
  ctx.Debug = [this](const std::string& text) { DebugMessage(text); };
  ctx.Error = [this](const std::string& text) { ErrorMessage(text); };
  ctx.OpenFolder = [this](const std::string& folder) { OpenWithShell(folder); };
  ctx.RunProgress = [this](const std::function<bool(const TProgressStep& step)>& work) { return RunWithProgress(work); };
  ctx.Caption = caption;
  return ctx;
}

TMailSelection TMainForm::SelectionOf(const TMailListHook& list) {
  TMailSelection selection;
  {
    TBusyCursor busy;
    // The selection is read at once under a busy cursor, but all rows are collected only if the
    // flow calls AllRows. That lambda keeps a reference to list, so it must not outlive the hook.
    selection.Selected = list.SelectedItems();
  }
  selection.AllRows = [&list] {
    TBusyCursor busy;
    return list.RowItems();
  };
  selection.IsSearchList = list.IsSearchList;
  return selection;
}

// The work calls the step function once per item and stops when it returns false. The result is
// true only when the work reports completion, so the dialog ends with Ok.
bool TMainForm::RunWithProgress(const std::function<bool(const TProgressStep& step)>& work) {
  TProgressForm& form = services_.Progress();
  const int result = form.RunModal([&work](TProgressForm& f) {
    QElapsedTimer shown;
    const bool completed = work([&f, &shown](const std::string& text, const std::string& status) {
      // Pending events first: the Cancel button and its question run here.
      if (f.StepAndCheckCancel() || !f.isVisible()) return false;
      // Painting every message would cost more than copying it.
      if (!shown.isValid() || shown.elapsed() >= kRepaintIntervalMs) {
        f.ProgressSetText(text);
        if (!status.empty()) f.ProgressSetStatus(status);
        // The timer restarts only after painting: with a step every 10 ms, the text is shown about
        // every fourth step.
        shown.start();
      }
      return true;
    });
    return completed ? TProgressForm::ResultOk : TProgressForm::ResultCancel;
  });
  return result == TProgressForm::ResultOk;
}

void TMainForm::RunFileFlow(QAction* action,
                            TFileFlowResult (*flow)(TFileFlowContext& ctx, const TMailSelection& selection)) {
  const TMailListHook* list = CommandList();
  if (!list || !list->View) {
    Dialogs().MessageBox({"ERROR: _ListView = nil\r\nin TAction.Execute", AppTitle()});
    return;
  }
  TFileFlowContext ctx = FileFlowContext(S(action->text()));
  flow(ctx, SelectionOf(*list));
  // The flow's last target is kept for the next file command.
  LastTargetPath = ctx.LastTargetPath;
}

void TMainForm::RepaintLists() {
  mainList_.Repaint();
  if (searchList_ && searchList_->Repaint) searchList_->Repaint();
}

void TMainForm::ConnectMailCommands() {
  connect(acts_.Action_CopyToFolder, &QAction::triggered, this, &TMainForm::ActionCopyToFolderExecute);
  connect(acts_.Action_Backup, &QAction::triggered, this, &TMainForm::ActionBackupExecute);
  connect(acts_.Action_CopyAsFolder, &QAction::triggered, this, &TMainForm::ActionCopyAsFolderExecute);
  connect(acts_.Action_Delete, &QAction::triggered, this, &TMainForm::ActionDeleteExecute);
  connect(acts_.Action_SetAsOpened, &QAction::triggered, this, [this] { MarkCommand(MarkRead); });
  connect(acts_.Action_SetAsUnOpened, &QAction::triggered, this, [this] { MarkCommand(MarkUnread); });
  connect(acts_.Action_SetPriority_High, &QAction::triggered, this, [this] { MarkCommand(MarkHigh); });
  connect(acts_.Action_SetPriority_Ordinary, &QAction::triggered, this, [this] { MarkCommand(MarkOrdinary); });
  connect(acts_.Action_SetMemo, &QAction::triggered, this, [this] {
    TViewItem* item = PopupTarget(nullptr);
    if (!popupList_) return;
    EditMemo(item, Dialogs(), AppTitle(), Loader());
    RepaintLists();
  });
  connect(acts_.Action_SetInReplyTo, &QAction::triggered, this, [this] {
    TViewItem* item = PopupTarget(nullptr);
    if (!popupList_) return;
    EditInReplyTo(item, Dialogs(), AppTitle(), Loader());
    RepaintLists();
  });
  connect(acts_.Action_CopyMessageID, &QAction::triggered, this, &TMainForm::ActionCopyMessageIdExecute);
}

void TMainForm::ActionCopyToFolderExecute() { RunFileFlow(acts_.Action_CopyToFolder, &CopyToFolderFlow); }

void TMainForm::ActionBackupExecute() { RunFileFlow(acts_.Action_Backup, &BackupFlow); }

void TMainForm::ActionCopyAsFolderExecute() { RunFileFlow(acts_.Action_CopyAsFolder, &SaveAsFolderFlow); }

void TMainForm::ActionDeleteExecute() {
  // Deletion uses the focused list, or the popup's list while a menu is open. Nothing happens when
  // no list qualifies or when nothing is selected.
  const TMailListHook* list = FocusedList();
  if (!list) return;
  std::vector<TViewItem*> items;
  {
    TBusyCursor busy;
    for (TViewItem* item : list->SelectedItems())
      if (item) items.push_back(item);
  }
  if (items.empty()) return;
  const std::string count = Count(items.size());
  // The confirmation shows the number of files, both as a count and in grouped digits in its text.
  if (!Dialogs().PictureConfirm({"メールファイルの削除", TPicture::Delete, static_cast<long long>(items.size()),
                                 count + " 個のメールファイルを削除しますか", true}))
    return;
  size_t deleted = 0;
  {
    TBusyCursor busy;
    // The main model is reset on both sides of the deletion, so its rows are rebuilt from what the
    // store still holds.
    model_->Reset();
    deleted = DeleteMailFiles(store_, items);  // also tells the search list through the store
    model_->Reset();
    if (searchList_ && searchList_->Repaint) searchList_->Repaint();
  }
  // Counts are updated outside the busy cursor, after both lists have been redrawn.
  UpdateListCounts();
  // Archive members and files that refused to go stay listed; say so.
  if (deleted < items.size())
    ErrorMessage(Count(items.size() - deleted) + " 個のメールファイルを削除できませんでした");
}

// kind indexes both tables, so it must be one of the four TMarkKind values.
void TMainForm::MarkCommand(int kind) {
  static const char* const handlers[] = {"Action_SetAsOpenedExecute", "Action_SetAsUnOpenedExecute",
                                         "Action_SetPriority_HighExecute", "Action_SetPriority_OrdinaryExecute"};
  static const char* const questions[] = {"\"既読\" に設定しますか?", "\"未読\" に設定しますか?",
                                          "重要度 \"高\" を設定しますか?", "重要度 \"高\" を解除しますか?"};
  auto apply = [this, kind](TViewItem& item) {
    // Loaded first so that the rewrite can keep the file times at the delivery date.
    store_.LoadItemCounted(&item);
    switch (kind) {
      case MarkRead: SetUnopened(item, false); break;
      case MarkUnread: SetUnopened(item, true); break;
      case MarkHigh: SetPriorityHigh(item, true); break;
      default: SetPriorityHigh(item, false); break;
    }
  };
  // The error text names the handler that belongs to this kind.
  const std::string nilText = std::string("ViewItem = nil in TMainForm.") + handlers[kind];
  // With no popup open and the reader active, only the reader's message changes, and no question
  // is asked.
  if (!popupList_ && ReaderIsActive && ReaderIsActive()) {
    TViewItem* item = ReaderTarget ? ReaderTarget() : nullptr;
    if (!item) {
      ErrorMessage(nilText);
      return;
    }
    apply(*item);
    RepaintLists();
    return;
  }
  const TMailListHook* list = FocusedList();
  if (!list) return;
  const std::vector<TViewItem*> selected = list->SelectedItems();
  if (selected.empty()) return;
  // Only an explicit Ok goes ahead; Cancel is the default answer.
  if (Dialogs().MessageBox({questions[kind], AppTitle(), TDialogButtons::OkCancel, TDialogIcon::Question,
                            TDialogResult::Cancel}) != TDialogResult::Ok)
    return;
  {
    TBusyCursor busy;
    for (TViewItem* item : selected) {
      if (!item) {
        ErrorMessage(nilText);
        // A null item ends the loop: earlier items keep their new mark and later ones stay
        // unchanged.
        break;
      }
      apply(*item);
    }
  }
  RepaintLists();
}

void TMainForm::ActionCopyMessageIdExecute() {
  TViewItem* item = PopupTarget(nullptr);
  // Without a popup list, PopupTarget has already shown its error.
  if (!popupList_) return;
  if (!item) {
    Dialogs().MessageBox({"メール項目が特定できませんでした", AppTitle(), TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // The item is loaded before its Message-ID text is built from it.
  store_.LoadItemCounted(item);
  const TMessageIdCopy copy = MessageIdCopy(*item);
  // The clipboard changes only when there is text to copy; the message box appears either way.
  if (!copy.ClipboardText.empty()) QApplication::clipboard()->setText(Q(copy.ClipboardText));
  Dialogs().MessageBox({copy.Text, copy.Title, TDialogButtons::Ok, TDialogIcon::Information});
}

void TMainForm::DropFiles(const std::vector<std::string>& paths, bool copy) {
  if (paths.empty()) return;
  // Each result entry that starts with '*' reports a failure, and all of them are gathered into
  // one error.
  std::vector<std::string> saved = DropMailFiles(paths, copy, store_.CurrentFolder, AppTitle(), Dialogs());
  std::string failed;
  for (const std::string& r : saved)
    if (!r.empty() && r.front() == '*') failed += "\r\n" + r;
  // The saver reports failures in its result; show them rather than drop them.
  if (!failed.empty()) ErrorMessage("Failure in saving dropped files:" + failed);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry URLs are accepted; others go to the base class.
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    QMainWindow::dragEnterEvent(event);
}

void TMainForm::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) {
    QMainWindow::dropEvent(event);
    return;
  }
  std::vector<std::string> paths;
  // Only local files are kept, so a drop of remote URLs alone ends in DropFiles with nothing to
  // do.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(S(url.toLocalFile()));
  // Holding Ctrl during the drop sets the copy flag passed on to DropMailFiles.
  const bool copy = event->modifiers() & Qt::ControlModifier;
  event->acceptProposedAction();
  DropFiles(paths, copy);
}

}  // namespace brevilo
