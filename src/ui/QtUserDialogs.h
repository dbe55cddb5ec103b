// The desktop answers to IUserDialogs: Qt message boxes, input and file dialogs.
#pragma once
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "mail/UserDialogs.h"

namespace brevilo {

class TQtUserDialogs : public IUserDialogs {
 public:
  // parent: the window the boxes belong to when no window of the program is
  // active (normally the main window; may change while the program runs).
  // Made after the QApplication: it watches which window is active.
  explicit TQtUserDialogs(QWidget* parent = nullptr);
  ~TQtUserDialogs() override;
  TQtUserDialogs(const TQtUserDialogs&) = delete;
  TQtUserDialogs& operator=(const TQtUserDialogs&) = delete;
  void SetParent(QWidget* parent) { parent_ = parent; }
  // The window a dialog opened now belongs to: the window that asks, that is
  // the active window of the program (a modal dialog included); between two
  // windows (a progress window just closed) the one that had the focus last;
  // else parent.
  // The dialog is centred on it and keeps it in front of the other windows.
  QWidget* Owner() const;

  TDialogResult MessageBox(const TMessageBoxRequest& request) override;
  bool InputText(const std::string& title, const std::string& prompt, std::string& value) override;
  int ChooseFromList(const std::string& title, const std::vector<std::string>& entries, int initial) override;
  std::vector<int> ChooseItems(const TChooseListRequest& request) override;
  bool EditText(const std::string& caption, std::string& text) override;
  std::vector<std::string> OpenFiles(const TFileDialogRequest& request, bool multiple) override;
  std::string SaveFile(const TFileDialogRequest& request) override;
  std::string ChooseFolder(const TFileDialogRequest& request) override;
  bool InputPassword(const std::string& title, const std::string& prompt, std::string& password) override;
  bool PictureConfirm(const TPictureConfirmRequest& request) override;

 private:
  void Focused(QWidget* window);

  QWidget* parent_;
  std::vector<QPointer<QWidget>> recent_;  // windows that had the focus, the latest last
  QMetaObject::Connection focusWatch_;
};

inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

}  // namespace brevilo
