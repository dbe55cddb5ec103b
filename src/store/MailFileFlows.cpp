/*
 * Drives the list commands that copy messages out of the store (copy to a folder, backup, save as
 * folders and ZIP). Each one asks its questions through ctx.Dialogs, then runs a worker. A flow
 * first gathers rows, either through Collect or through its own one-message or selection
 * questions. It then picks a target with ChooseTarget, which records ctx.LastTargetPath and
 * refuses the open folder. The flow hands a TBackupInfo to RunFileCommand or RunMakeZip, which run
 * under ctx.RunProgress and turn the outcome into Done, Cancelled or Failed. Every early exit
 * still returns a TFileFlowResult whose End tells how far the flow got.
 */
#include "store/MailFileFlows.h"

#include "store/MailStore.h"

namespace brevilo {
namespace {

// Texts for a target that is the open folder; kSameFolderSave is used only by save-as-folder.
constexpr const char* kSameFolderCopy = "表示中のフォルダと同じフォルダにはコピーできません";
constexpr const char* kSameFolderSave = "表示中のフォルダと同じフォルダには保存できません";
// Shown when no usable row is left, for example when every selected row was null.
constexpr const char* kNoMessages = "abnormal ERROR: List.Count = 0";

// A whole number formatted by FormatGrouped with no decimals.
std::string Count(size_t n) { return FormatGrouped(static_cast<double>(n), 0); }

std::string SelectedText(size_t n, const std::string& question) {
  return Count(n) + " 個のメールが選択状態です。" + "\r\n" + question;
}

// The default button is No, so only an explicit Yes returns true.
bool AskYes(TFileFlowContext& ctx, const std::string& text, const std::string& title) {
  return ctx.Dialogs.MessageBox({text, title, TDialogButtons::YesNo, TDialogIcon::Question, TDialogResult::No}) ==
         TDialogResult::Yes;
}

// Shows text in a plain box and returns Stopped with an empty Info and text as Message.
TFileFlowResult Stop(TFileFlowContext& ctx, const std::string& text) {
  ctx.Dialogs.MessageBox({text, ctx.AppTitle});
  return {TFlowEnd::Stopped, {}, text};
}

// Prefers the caller's ctx.Error when it is set.
void ShowError(TFileFlowContext& ctx, const std::string& text) {
  if (ctx.Error)
    ctx.Error(text);
  else
    ctx.Dialogs.MessageBox({text, ctx.AppTitle, TDialogButtons::Ok, TDialogIcon::Error});
}

// The items of rows; rows without one are skipped (told in debug mode).
std::vector<TViewItem*> ItemsOfRows(TFileFlowContext& ctx, const std::vector<TViewItem*>& rows) {
  // Null rows are dropped and the order of the others is kept.
  std::vector<TViewItem*> items;
  items.reserve(rows.size());
  for (TViewItem* item : rows) {
    if (item)
      items.push_back(item);
    else if (ctx.Debug)
      ctx.Debug("ERROR: _ListView.Items[I].Data is not TViewItem");
  }
  return items;
}

// Without an AllRows callback the list is empty, which callers turn into kNoMessages.
std::vector<TViewItem*> AllRows(const TMailSelection& selection) {
  return selection.AllRows ? selection.AllRows() : std::vector<TViewItem*>{};
}

// Selected rows, or (after asking) every row. False after telling the user
// when declined or nothing is left.
bool Collect(TFileFlowContext& ctx, const TMailSelection& selection, const std::string& selectedQuestion,
             const std::string& allQuestion, const std::string& title, const std::string& cancelText,
             std::vector<TViewItem*>& items, TFileFlowResult& stopped) {
  // Declining the question about the selection leads to the one about every row.
  if (!selection.Selected.empty() &&
      AskYes(ctx, SelectedText(selection.Selected.size(), selectedQuestion), title)) {
    items = ItemsOfRows(ctx, selection.Selected);
  } else if (AskYes(ctx, allQuestion, title)) {
    items = ItemsOfRows(ctx, AllRows(selection));
  } else {
    stopped = Stop(ctx, cancelText);
    return false;
  }
  // Reached also when every collected row was null.
  if (items.empty()) {
    stopped = Stop(ctx, kNoMessages);
    return false;
  }
  return true;
}

// Asks for a destination folder; "" (after telling the user) when cancelled or the open folder.
std::string ChooseTarget(TFileFlowContext& ctx, const std::string& caption, const std::string& cancelled,
                         const std::string& sameFolder, TFileFlowResult& stopped) {
  // The chooser opens with no initial path; the one-message flows instead start at LastTargetPath.
  const std::string folder = ctx.Dialogs.ChooseFolder({caption, "", "", ""});
  if (folder.empty()) {
    stopped = Stop(ctx, cancelled);
    return "";
  }
  // Recorded before the same-folder check, so even a refused folder becomes the next starting
  // point.
  ctx.LastTargetPath = folder;
  // Comparison ignores ASCII case and a trailing slash: "/m/Inbox" equals "/M/inbox/".
  if (SameFolderPath(folder, ctx.CurrentFolder)) {
    stopped = Stop(ctx, sameFolder);
    return "";
  }
  return folder;
}

void AskOpenFolder(TFileFlowContext& ctx, TFileFlowResult& result, const std::string& question,
                   const std::string& title) {
  // Message is replaced by the summary plus the question. OpenFolder runs only on Yes and only
  // when it is set.
  result.Message = SummaryText(result.Info) + "\r\n\r\n" + question;
  if (AskYes(ctx, result.Message, title) && ctx.OpenFolder) ctx.OpenFolder(result.Info.TargetPath);
}

// Without a runner, work gets a step that always returns true, so the run is never cancelled.
bool Run(TFileFlowContext& ctx, const std::function<bool(const TProgressStep& step)>& work) {
  if (ctx.RunProgress) return ctx.RunProgress(work);
  return work([](const std::string&, const std::string&) { return true; });
}

}  // namespace

// Repeats the same-folder check for callers that skip the flows. The refusal is returned as
// Stopped without showing anything.
TFileFlowResult RunFileCommand(TFileFlowContext& ctx, TFileCommand command, TBackupInfo info) {
  TFileFlowResult result;
  if (SameFolderPath(info.TargetPath, ctx.CurrentFolder)) {
    result.End = TFlowEnd::Stopped;
    result.Message = command == TFileCommand::SaveAsFolder ? kSameFolderSave : kSameFolderCopy;
    result.Info = std::move(info);
    return result;
  }
  const bool completed = Run(ctx, [&](const TProgressStep& step) {
    // Workers report a single text, so the status part of the step is always empty.
    const TProgressCallback progress = [&step](const std::string& text) { return step(text, ""); };
    switch (command) {
      case TFileCommand::Copy: return CopyMailsToFolderWorker(info, ctx.PrefixPatterns, progress, ctx.Loader);
      case TFileCommand::Backup: return BackupMailsWorker(info, progress);
      case TFileCommand::SaveAsFolder:
        return SaveMailsAsFolderWorker(info, ctx.PrefixPatterns, progress, ctx.Loader, ctx.Debug);
    }
    // Reached only for a command value not listed in the switch.
    return false;
  });
  // The tree file goes along even when the run was cancelled: it names what was copied.
  if (command == TFileCommand::Backup && !ctx.ArchiveMode && !BackupTreeFile(ctx.CurrentFolder, info.TargetPath))
    ShowError(ctx, "Failure in copying the tree file to\r\n" + info.TargetPath);
  // The worker returns false only when a progress step cancelled it.
  result.End = completed ? TFlowEnd::Done : TFlowEnd::Cancelled;
  result.Info = std::move(info);
  return result;
}

TFileFlowResult RunMakeZip(TFileFlowContext& ctx, TBackupInfo info, TMakeZipOptions options) {
  TFileFlowResult result;
  if (ZipTargetIsOpenStore(info.TargetPath, ctx.CurrentFolder)) {
    result.End = TFlowEnd::Stopped;
    result.Message = kSameFolderCopy;
    result.Info = std::move(info);
    return result;
  }
  // A Debug callback set by the caller is kept; otherwise the context's callback is used.
  if (!options.Debug) options.Debug = ctx.Debug;
  TMakeZipResult made;
  const std::string total = Count(info.Mails.size());
  Run(ctx, [&](const TProgressStep& step) {
    size_t position = 0;
    // Counts calls to OnMember: the third member of 10 messages gives the status "3/10".
    options.OnMember = [&](const std::string& name) { return step(name, Count(++position) + "/" + total); };
    made = MakeZip(info, ctx.CurrentFolder, ctx.ArchiveMode, options);
    return made.Completed;
  });
  // Run's return value is ignored and made decides: Completed gives Done, an empty Error gives
  // Cancelled, any other Error gives Failed.
  result.End = made.Completed ? TFlowEnd::Done : made.Error.empty() ? TFlowEnd::Cancelled : TFlowEnd::Failed;
  result.Message = made.Error;
  result.Info = std::move(info);
  // Counts members written, not messages.
  result.Info.Copied = static_cast<std::int32_t>(made.Written);
  return result;
}

TFileFlowResult CopyToFolderFlow(TFileFlowContext& ctx, const TMailSelection& selection) {
  const std::string title = "メールのコピー";
  const std::vector<TViewItem*>& selected = selection.Selected;
  if (selected.empty()) return {};  // nothing to copy, nothing to ask
  TFileFlowResult result;
  // A single message skips the count question and the same-folder check, and is copied directly.
  if (selected.size() == 1) {
    TViewItem* item = selected.front();
    if (!item) {
      ItemsOfRows(ctx, selected);  // tells why in debug mode
      return {};
    }
    const std::string folder = ctx.Dialogs.ChooseFolder({ctx.Caption, ctx.LastTargetPath, "", ""});
    // Cancelling the chooser stops with an empty message and shows nothing.
    if (folder.empty()) return {TFlowEnd::Stopped, {}, ""};
    ctx.LastTargetPath = folder;
    result.Info.Mails = {item};
    result.Info.TargetPath = folder;
    switch (CopyMailToFolder(folder, *item, ctx.PrefixPatterns, ctx.Loader)) {
      case CopyReadFailed:
        result.End = TFlowEnd::Failed;
        result.Info.FailedRead = 1;
        result.Message = "ERROR: Failure in Read";
        break;
      case CopyWriteFailed:
        result.End = TFlowEnd::Failed;
        result.Info.FailedWrite = 1;
        result.Message = "ERROR: Failure in Write";
        break;
      case CopyTargetExists:  // silent: the message is there already
        result.End = TFlowEnd::Done;
        result.Info.Skipped = 1;
        return result;
      // CopyDone and any code not listed count as success.
      default:
        result.End = TFlowEnd::Done;
        result.Info.Copied = 1;
        result.Message = "コピー先のフォルダを開きますか？";
        if (AskYes(ctx, result.Message, title) && ctx.OpenFolder) ctx.OpenFolder(folder);
        return result;
    }
    // Only read and write failures reach this error box.
    ctx.Dialogs.MessageBox({result.Message, ctx.AppTitle, TDialogButtons::Ok, TDialogIcon::Error});
    return result;
  }

  TBackupInfo info;
  const std::string text = SelectedText(selected.size(), "選択しているメールをコピーしますか？");
  // If the picture confirmation is declined, a search list offers all of its rows; any other list
  // stops.
  if (ctx.Dialogs.PictureConfirm({title, TPicture::Copy, static_cast<long long>(selected.size()), text, false})) {
    info.Mails = ItemsOfRows(ctx, selected);
  } else if (selection.IsSearchList && AskYes(ctx, "リスト項目に表示している全てのメールをコピーしますか？", title)) {
    info.Mails = ItemsOfRows(ctx, AllRows(selection));
  } else {
    return Stop(ctx, "コピーを中止しました");
  }
  if (info.Mails.empty()) return Stop(ctx, kNoMessages);
  // On refusal ChooseTarget has already filled result with the Stopped outcome.
  info.TargetPath = ChooseTarget(ctx, "コピー先のフォルダを選択", "コピーを中止しました", kSameFolderCopy, result);
  if (info.TargetPath.empty()) return result;
  result = RunFileCommand(ctx, TFileCommand::Copy, std::move(info));
  AskOpenFolder(ctx, result, "コピー先のフォルダを開きますか？", title);
  return result;
}

TFileFlowResult BackupFlow(TFileFlowContext& ctx, const TMailSelection& selection) {
  const std::string title = "メールのバックアップ";
  TFileFlowResult result;
  TBackupInfo info;
  if (!Collect(ctx, selection, "選択したメールだけをバックアップしますか？",
               "リスト項目に表示している全てのメールをバックアップしますか？", title, "バックアップを中止しました",
               info.Mails, result))
    return result;
  info.TargetPath =
      ChooseTarget(ctx, "バックアップ先のフォルダを選択", "バックアップを中止しました", kSameFolderCopy, result);
  if (info.TargetPath.empty()) return result;
  result = RunFileCommand(ctx, TFileCommand::Backup, std::move(info));
  AskOpenFolder(ctx, result, "バックアップ先のフォルダを開きますか？", title);
  return result;
}

TFileFlowResult SaveAsFolderFlow(TFileFlowContext& ctx, const TMailSelection& selection) {
  const std::vector<TViewItem*>& selected = selection.Selected;
  if (selected.empty()) return {};
  TFileFlowResult result;
  if (selected.size() == 1) {
    TViewItem* item = selected.front();
    if (!item) {
      ItemsOfRows(ctx, selected);
      return {};
    }
    const std::string folder = ctx.Dialogs.ChooseFolder({ctx.Caption, ctx.LastTargetPath, "", ""});
    if (folder.empty()) return {TFlowEnd::Stopped, {}, ""};
    ctx.LastTargetPath = folder;
    // The item is loaded only when a loader is set.
    if (item->LoadState == 0 && ctx.Loader) ctx.Loader(item);
    TSaveAsFolderOptions options;
    options.Debug = ctx.Debug;
    // The one-message save passes the dialogs for the overwrite question and OpenFolder, so it can
    // open the new folder itself.
    options.AskOverwrite = &ctx.Dialogs;
    options.OpenFolder = ctx.OpenFolder;
    result.Info.Mails = {item};
    result.Info.TargetPath = folder;
    switch (SaveMailAsFolderCode(folder, *item, ctx.PrefixPatterns, options)) {
      case CopyDone:
        result.End = TFlowEnd::Done;
        result.Info.Copied = 1;
        return result;
      case CopyTargetExists:  // the user kept the folder that is there
        result.End = TFlowEnd::Stopped;
        result.Info.Skipped = 1;
        return result;
      case CopyReadFailed:
        result.Info.FailedRead = 1;
        result.Message = "ERROR: Failure in Read";
        break;
      // Any other code counts as a write failure.
      default:
        result.Info.FailedWrite = 1;
        result.Message = "ERROR: Failure in Write";
        break;
    }
    result.End = TFlowEnd::Failed;
    ctx.Dialogs.MessageBox({result.Message, ctx.AppTitle, TDialogButtons::Ok, TDialogIcon::Error});
    return result;
  }
  // Several messages get a single question; there is no offer to save every row.
  if (!AskYes(ctx, SelectedText(selected.size(), "選択したメールをフォルダとして保存しますか？"), ctx.Caption))
    return Stop(ctx, "中止しました");
  TBackupInfo info;
  info.Mails = ItemsOfRows(ctx, selected);
  if (info.Mails.empty()) return Stop(ctx, kNoMessages);
  info.TargetPath = ChooseTarget(ctx, "保存先のフォルダを選択", "中止しました", kSameFolderSave, result);
  if (info.TargetPath.empty()) return result;
  result = RunFileCommand(ctx, TFileCommand::SaveAsFolder, std::move(info));
  AskOpenFolder(ctx, result, "保存先のフォルダを開きますか？", ctx.Caption);
  return result;
}

TFileFlowResult MakeZipFlow(TFileFlowContext& ctx, const TMailSelection& selection, TMakeZipOptions options) {
  const std::string title = "ZIPファイルの作成";
  TFileFlowResult result;
  TBackupInfo info;
  if (!Collect(ctx, selection, "選択したメールだけからZIPファイルを作成しますか？",
               "リスト項目に表示している全てのメールからZIPファイルを作成しますか？", title, "コピーを中止しました",
               info.Mails, result))
    return result;
  // The save dialog starts at LastTargetPath.
  std::string target =
      ctx.Dialogs.SaveFile({title, ctx.LastTargetPath, "", "ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"});
  if (target.empty()) return Stop(ctx, "コピーを中止しました");
  // The default extension when the name has none.
  const size_t slash = target.rfind('/');
  // Adds ".zip" only when the last path component has no dot: "/x/arc" becomes "/x/arc.zip",
  // "/x.d/arc" becomes "/x.d/arc.zip", "/x/a.b" is kept.
  if (target.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) target += ".zip";
  // The open-store check runs on the final name, after the extension was added.
  if (ZipTargetIsOpenStore(target, ctx.CurrentFolder)) return Stop(ctx, kSameFolderCopy);
  // LastTargetPath changes only after the target was accepted.
  ctx.LastTargetPath = target;
  info.TargetPath = target;
  result = RunMakeZip(ctx, std::move(info), std::move(options));
  // A run that stopped on an unreadable message leaves a shorter archive: say so.
  if (result.End == TFlowEnd::Failed)
    ShowError(ctx, result.Message + "\r\n\r\n" + Count(static_cast<size_t>(result.Info.Copied)) + " / " +
                       Count(result.Info.Mails.size()));
  return result;
}

}  // namespace brevilo
