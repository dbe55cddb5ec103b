// The text window: a read-only text with copy, select all and find that
// ignores letter case, kana type and character width.
#pragma once
#include <QMainWindow>
#include <string>

#include "mail/UserDialogs.h"

class QPlainTextEdit;
class QAction;

namespace brevilo {

class TShowTextForm : public QMainWindow {
  Q_OBJECT
 public:
  // dialogs: where the search key is asked.
  explicit TShowTextForm(IUserDialogs& dialogs, QWidget* parent = nullptr);

  void ShowText(const std::string& caption, const std::string& text, bool wordWrap);
  bool ShowTextFile(const std::string& caption, const std::string& path);

  // Searches from after the current selection; asks to wrap around. True when found.
  bool FindNext(const std::string& key);
  QPlainTextEdit* Memo() const { return memo_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FindKeyword();
  void FindKeywordAgain();

  IUserDialogs& dialogs_;
  QPlainTextEdit* memo_;
  QAction* copy_;
  std::string lastKey_;
};

// Position of key in text (UTF-16 units) at or after from, ignoring case,
// kana type and width; -1 when absent. length receives the match length in text.
long FindFolded(const std::u16string& text, const std::u16string& key, size_t from, size_t& length);

}  // namespace brevilo
