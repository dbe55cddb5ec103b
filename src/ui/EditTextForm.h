// The text editor dialog shared by the compose, account and address windows:
// one multi-line text box without word wrap, OK (the default) and Cancel.
#pragma once
#include <QDialog>
#include <string>

class QPlainTextEdit;

namespace brevilo {

class TEditTextForm : public QDialog {
  Q_OBJECT
 public:
  explicit TEditTextForm(QWidget* parent = nullptr);
  void SetText(const std::string& text);
  std::string Text() const;
  QPlainTextEdit* Editor() const { return memo_; }

 private:
  QPlainTextEdit* memo_;
};

// Shows the editor modally with caption and text; true and the edited text on OK.
bool EditTextModal(QWidget* parent, const std::string& caption, std::string& text);

}  // namespace brevilo
