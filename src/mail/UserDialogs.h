// The one interface through which the program asks the user anything.
// The desktop program answers with real dialogs, tests with scripted answers,
// the command-line front end with its own rules. The core never opens a window.
#pragma once
#include <string>
#include <vector>

namespace brevilo {

enum class TDialogButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class TDialogIcon { None, Information, Warning, Error, Question };
enum class TDialogResult { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct TMessageBoxRequest {
  std::string text;
  std::string title;
  TDialogButtons buttons = TDialogButtons::Ok;
  TDialogIcon icon = TDialogIcon::None;
  TDialogResult defaultButton = TDialogResult::Ok;
  // Captions in place of the standard Yes, No and Cancel captions ("" keeps them).
  std::string yesCaption = {}, noCaption = {}, cancelCaption = {};
};

struct TFileDialogRequest {
  std::string title;
  std::string initialDir;
  std::string initialName;
  std::string filter;  // "説明 (*.eml);;All (*)"
};

enum class TPicture { Copy, Move, Delete };

struct TPictureConfirmRequest {
  std::string title;
  TPicture picture = TPicture::Copy;
  long long count = 0;  // drawn as a badge over the picture
  std::string text;
  bool cancelIsDefault = false;  // deletions focus Cancel
};

// A list of items to choose from (see IUserDialogs::ChooseItems).
struct TChooseListRequest {
  std::string caption;
  std::string prompt;                // label above the list; may be empty
  std::vector<std::string> items;    // each a quoted comma list, drawn one part a line
  std::string cancelCaption;         // empty: no cancel button (closing counts as Cancel)
  bool multiSelect = false;          // several items at once; OK starts disabled
  bool presetMode = false;           // items drawn centred by their "DispName" line
};

class IUserDialogs {
 public:
  virtual ~IUserDialogs() = default;
  virtual TDialogResult MessageBox(const TMessageBoxRequest& request) = 0;
  // False when cancelled; value holds the initial text and receives the answer.
  virtual bool InputText(const std::string& title, const std::string& prompt, std::string& value) = 0;
  // Index of the chosen entry, -1 when cancelled.
  virtual int ChooseFromList(const std::string& title, const std::vector<std::string>& entries, int initial) = 0;
  // Indexes of the chosen items in list order; empty when cancelled. Without a
  // list dialog of its own a front end answers one item through ChooseFromList.
  virtual std::vector<int> ChooseItems(const TChooseListRequest& r) {
    int i = ChooseFromList(r.caption, r.items, r.multiSelect ? -1 : 0);
    if (i < 0 || i >= static_cast<int>(r.items.size())) return {};
    return {i};
  }
  // The multi-line text editor: caption and text in, the edited text out; false
  // when cancelled. A front end without an editor answers Cancel.
  virtual bool EditText(const std::string& caption, std::string& text) {
    (void)caption;
    (void)text;
    return false;
  }
  // Paths chosen; empty when cancelled.
  virtual std::vector<std::string> OpenFiles(const TFileDialogRequest& request, bool multiple) = 0;
  virtual std::string SaveFile(const TFileDialogRequest& request) = 0;
  virtual std::string ChooseFolder(const TFileDialogRequest& request) = 0;
  // No-echo password entry; false when cancelled.
  virtual bool InputPassword(const std::string& title, const std::string& prompt, std::string& password) = 0;
  // Confirmation with a picture of the operation and the count of messages; true for OK.
  // Without a picture dialog it is an OK/Cancel question.
  virtual bool PictureConfirm(const TPictureConfirmRequest& r) {
    return MessageBox({r.text, r.title, TDialogButtons::OkCancel, TDialogIcon::Question,
                       r.cancelIsDefault ? TDialogResult::Cancel : TDialogResult::Ok}) == TDialogResult::Ok;
  }
};

}  // namespace brevilo
