// The list commands that copy messages out of the store: copy to a folder,
// backup, save as folders and ZIP. Each flow asks through IUserDialogs, runs
// its worker under the caller's progress display and reports; the main window
// and brevilo-cli drive the same functions, tests drive them with scripted
// answers.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "mail/UserDialogs.h"
#include "store/MailFileOps.h"
#include "store/MakeZip.h"

namespace brevilo {

// The rows of the list a command was started on.
struct TMailSelection {
  std::vector<TViewItem*> Selected;                   // selected rows in order; nullptr: a row without message
  std::function<std::vector<TViewItem*>()> AllRows;   // every row, asked only when needed
  bool IsSearchList = false;                          // the search window's result list
};

// One step of a worker: the progress text (may be empty) and a short status
// ("3/10", may be empty). False cancels the run before that message.
using TProgressStep = std::function<bool(const std::string& text, const std::string& status)>;
// Runs work under a progress display and returns what work returned (true:
// ran to the end). Without a runner work runs at once and is never cancelled.
using TProgressRunner = std::function<bool(const std::function<bool(const TProgressStep& step)>& work)>;

// What the flows need from their caller besides the selection.
struct TFileFlowContext {
  explicit TFileFlowContext(IUserDialogs& d) : Dialogs(d) {}
  IUserDialogs& Dialogs;
  std::string AppTitle = "Brevilo";  // title of plain messages
  std::string CurrentFolder;         // the open store: never a target
  bool ArchiveMode = false;
  std::string PrefixPatterns;        // mailing-list prefixes removed from standard names
  std::string LastTargetPath;        // the target chosen last (in and out)
  TItemLoader Loader;
  TDebugCallback Debug;
  // An error box (default: a message box with the error icon).
  std::function<void(const std::string& text)> Error;
  // Opens a folder in the file browser; empty: the question is still asked, nothing opens.
  std::function<void(const std::string& folder)> OpenFolder;
  TProgressRunner RunProgress;
  std::string Caption;  // the command's own caption (one-message chooser titles)
};

enum class TFlowEnd {
  Nothing,    // nothing to act on: nothing asked, nothing shown
  Stopped,    // declined, cancelled in a chooser, or the target was refused; Message says which
  Done,       // the run went through (counters say what happened to each message)
  Cancelled,  // cancelled during the run: what was done stays done
  Failed,     // the one-message copy or the archive failed; Message says why
};

struct TFileFlowResult {
  TFlowEnd End = TFlowEnd::Nothing;
  TBackupInfo Info;      // messages and counters of a run
  std::string Message;   // the closing message shown ("" when none)
};

// The flows with their questions, as started from a message list.
TFileFlowResult CopyToFolderFlow(TFileFlowContext& ctx, const TMailSelection& selection);
TFileFlowResult BackupFlow(TFileFlowContext& ctx, const TMailSelection& selection);
TFileFlowResult SaveAsFolderFlow(TFileFlowContext& ctx, const TMailSelection& selection);
// options.UseUtf8 and InMemSize are kept; OnMember is the flow's.
TFileFlowResult MakeZipFlow(TFileFlowContext& ctx, const TMailSelection& selection, TMakeZipOptions options);

// The part after the questions, shared with brevilo-cli: the worker over
// info.Mails into info.TargetPath under the progress display, then backup's
// tree file. Refuses (Stopped) a target that is the open store. Nothing is
// asked and no summary is shown.
enum class TFileCommand { Copy, Backup, SaveAsFolder };
TFileFlowResult RunFileCommand(TFileFlowContext& ctx, TFileCommand command, TBackupInfo info);
// Same for an archive; the result's Info.Copied counts the members written.
TFileFlowResult RunMakeZip(TFileFlowContext& ctx, TBackupInfo info, TMakeZipOptions options);

}  // namespace brevilo
