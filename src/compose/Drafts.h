// Unsent compose content kept on disk: one draft file per compose window in
// the data folder's drafts folder, written through the atomic writer while the
// user types, removed when the mail is sent or discarded. A draft names its
// account file; it never holds a password.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "compose/ComposeData.h"
#include "mail/UserDialogs.h"

namespace brevilo {

inline constexpr const char* kDraftsFolderName = "Drafts";
inline constexpr const char* kDraftExtension = ".draft";

// "<data folder>/Drafts".
std::string DraftsFolder();

// Autosaved: written while a window was open; one found at start-up was left
// by a program that did not end normally. Saved: the user kept it on close.
enum class TDraftState { Autosaved, Saved };

// The draft file form of data (account by file name, attachments embedded).
std::string DraftText(const TComposeData& data, TDraftState state);
// Reads a draft into data; the account copy of data is left alone (accountFile
// receives the file it names). False when the text is not a draft.
bool ParseDraftText(std::string_view text, TComposeData& data, TDraftState& state, std::string& accountFile);

// What the user wrote, for deciding whether anything changed: every field and
// the attachment names and sizes, without the attachment bytes.
std::string DraftSignature(const TComposeData& data);

// One window's draft file.
class TDraftFile {
 public:
  explicit TDraftFile(std::string folder = DraftsFolder()) : folder_(std::move(folder)) {}
  // Takes over an existing draft (a reopened one).
  void Adopt(const std::string& path) { path_ = path; }
  const std::string& Path() const { return path_; }
  // Writes data; the first write picks a fresh name. False with error set
  // (in Japanese, naming the file and the reason) when it could not be written;
  // the previous draft then stays as it was.
  bool Save(const TComposeData& data, TDraftState state, std::string& error);
  // Deletes the draft file, if any.
  void Remove();

 private:
  std::string folder_;
  std::string path_;
};

// A draft on disk, for the list the user reopens from.
struct TDraftEntry {
  std::string path;
  std::string subject;
  TDraftState state = TDraftState::Saved;
  long long modified = 0;  // seconds since the epoch
};
// Every draft of the folder, newest first; unreadable files are skipped.
std::vector<TDraftEntry> ListDrafts(const std::string& folder = DraftsFolder());
// The entries an earlier run left autosaved (offered back at start-up).
std::vector<TDraftEntry> LeftoverDrafts(const std::string& folder = DraftsFolder());
// Loads a draft file; false (error set) when it cannot be read or parsed.
bool LoadDraft(const std::string& path, TComposeData& data, std::string& accountFile, std::string& error);
// Puts a loaded draft's fields into a window's data; the window's account
// copy and its sender list stay.
void ApplyDraft(TComposeData& target, TComposeData&& draft);
// Rewrites a draft as kept by the user, so it is not offered again at start-up.
bool MarkDraftSaved(const std::string& path);

// ---- closing a compose window ------------------------------------------------

enum class TCloseChoice { Close, SaveAndClose, Discard, Cancel };
inline constexpr const char* kCloseQuestionTitle = "メールの作成";
inline constexpr const char* kCloseQuestion =
    "作成中のメールは送信されていません。\r\n下書きとして保存しますか？";
// Without unsaved changes the window just closes; otherwise the user chooses
// 保存して閉じる / 破棄 / キャンセル. Closing the question counts as キャンセル.
TCloseChoice AskClose(IUserDialogs& dialogs, bool changed);

// The text shown in a list of drafts ("2026/12/17 12:00  件名").
std::string DraftListCaption(const TDraftEntry& entry);

}  // namespace brevilo
