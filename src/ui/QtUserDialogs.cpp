/*
 * Answers IUserDialogs on the desktop with Qt message boxes, input, list, text, file and picture
 * dialogs. Every dialog is given the window returned by Owner(). Owner() tries the active modal or
 * active window first, then the windows recorded by the focus watch that the constructor connects,
 * then parent_. Small helpers translate the program's button, result, icon and filter forms to
 * Qt's forms and back.
 */
#include "ui/QtUserDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QWindow>

#include "ui/ChooseListDialog.h"
#include "ui/PictureConfirm.h"
#include "ui/TextInputDialog.h"
#include "ui/EditTextForm.h"

namespace brevilo {
namespace {

// An unknown button set falls back to a single Ok button.
QMessageBox::StandardButtons ButtonsOf(TDialogButtons b) {
  switch (b) {
    case TDialogButtons::Ok: return QMessageBox::Ok;
    case TDialogButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TDialogButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TDialogButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TDialogButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case TDialogButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButton ButtonOf(TDialogResult r) {
  switch (r) {
    case TDialogResult::Ok: return QMessageBox::Ok;
    case TDialogResult::Cancel: return QMessageBox::Cancel;
    case TDialogResult::Yes: return QMessageBox::Yes;
    case TDialogResult::No: return QMessageBox::No;
    case TDialogResult::Retry: return QMessageBox::Retry;
    case TDialogResult::Abort: return QMessageBox::Abort;
    case TDialogResult::Ignore: return QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

// button is the value returned by QMessageBox::exec(). QMessageBox::Cancel has no case of its own,
// so it falls into the default branch together with any value that names no button.
TDialogResult ResultOf(int button, TDialogButtons buttons) {
  switch (button) {
    case QMessageBox::Ok: return TDialogResult::Ok;
    case QMessageBox::Yes: return TDialogResult::Yes;
    case QMessageBox::No: return TDialogResult::No;
    case QMessageBox::Retry: return TDialogResult::Retry;
    case QMessageBox::Abort: return TDialogResult::Abort;
    case QMessageBox::Ignore: return TDialogResult::Ignore;
    // For example, Escape on a YesNo box gives No, and closing an OkCancel box gives Cancel.
    default:
      // Closing the box counts as its most cautious answer.
      return buttons == TDialogButtons::YesNo ? TDialogResult::No : TDialogResult::Cancel;
  }
}

// Error maps to Qt's Critical icon; None and any unknown value give no icon.
QMessageBox::Icon IconOf(TDialogIcon i) {
  switch (i) {
    case TDialogIcon::Information: return QMessageBox::Information;
    case TDialogIcon::Warning: return QMessageBox::Warning;
    case TDialogIcon::Error: return QMessageBox::Critical;
    case TDialogIcon::Question: return QMessageBox::Question;
    case TDialogIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// Example: "Text|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*)". A name that already
// has "(" is cut before it, so "Text (*.txt)|*.txt" gives "Text (*.txt)". A last name with no
// pattern after it is dropped.
QString FilterOf(const std::string& filter) {
  // Accept both "Name (*.x);;All (*)" and the "Name|*.x|All|*.*" form.
  QString f = Q(filter);
  if (!f.contains('|')) return f;
  QStringList parts = f.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1];
    pattern.replace(';', ' ');
    if (pattern == "*.*") pattern = "*";
    out << (parts[i].contains('(') ? parts[i].section('(', 0, 0).trimmed() : parts[i]) + " (" + pattern + ")";
  }
  return out.join(";;");
}

}  // namespace

// QWidget::find maps the newly active QWindow back to its widget; windows that belong to no
// QWidget, and a null window, are not recorded.
TQtUserDialogs::TQtUserDialogs(QWidget* parent) : parent_(parent) {
  // Window activation, not the focus widget: a window may have no widget that takes the focus.
  if (qApp)
    focusWatch_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [this](QWindow* now) {
      if (QWidget* w = now ? QWidget::find(now->winId()) : nullptr) Focused(w->window());
    });
}

// The lambda captures this, but its context object is qApp, which outlives this object; without
// the disconnect it could run on a destroyed object.
TQtUserDialogs::~TQtUserDialogs() { QObject::disconnect(focusWatch_); }

// Dead pointers and earlier entries of the same window are removed before appending, so each
// window appears at most once. At most 8 entries are kept, and the oldest is dropped first.
void TQtUserDialogs::Focused(QWidget* window) {
  std::erase_if(recent_, [window](const QPointer<QWidget>& w) { return !w || w == window; });
  recent_.push_back(window);
  if (recent_.size() > 8) recent_.erase(recent_.begin());
}

namespace {

// A window cannot own dialogs when it is null, hidden, minimized, or a popup, tooltip or splash
// screen.
bool CanOwnDialogs(const QWidget* w) {
  return w && w->isVisible() && !w->isMinimized() && w->windowType() != Qt::Popup &&
         w->windowType() != Qt::ToolTip && w->windowType() != Qt::SplashScreen;
}

}  // namespace

QWidget* TQtUserDialogs::Owner() const {
  // A question asked from the reader or the search window must not pull the
  // main window over them: the asking window is the one the user works in.
  QWidget* active = QApplication::activeModalWidget();
  if (!active) active = QApplication::activeWindow();
  // window() climbs from a child widget up to its top-level window.
  if (active) active = active->window();
  if (CanOwnDialogs(active)) return active;
  // Right after a progress window closed no window is active yet; the window
  // manager is about to give the focus back to the one that started the work.
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
    if (CanOwnDialogs(*it)) return *it;
  return parent_;
}

TDialogResult TQtUserDialogs::MessageBox(const TMessageBoxRequest& r) {
  QMessageBox box(IconOf(r.icon), Q(r.title), Q(r.text), ButtonsOf(r.buttons), Owner());
  box.setDefaultButton(ButtonOf(r.defaultButton));
  // Caption overrides apply only to Yes, No and Cancel, and only when that button is in the set
  // and the caption is non-empty.
  const std::pair<QMessageBox::StandardButton, const std::string*> captions[] = {
      {QMessageBox::Yes, &r.yesCaption}, {QMessageBox::No, &r.noCaption}, {QMessageBox::Cancel, &r.cancelCaption}};
  for (const auto& [button, caption] : captions)
    if (QAbstractButton* b = box.button(button); b && !caption->empty()) b->setText(Q(*caption));
  return ResultOf(box.exec(), r.buttons);
}

bool TQtUserDialogs::InputText(const std::string& title, const std::string& prompt, std::string& value) {
  return TextInputDialog(Owner(), title, prompt, value);
}

// A negative initial index selects the first entry. The result is looked up by text, so with
// duplicate entries the index of the first equal entry is returned. Cancel returns -1.
int TQtUserDialogs::ChooseFromList(const std::string& title, const std::vector<std::string>& entries, int initial) {
  QStringList items;
  for (const auto& e : entries) items << Q(e);
  bool ok = false;
  QString chosen = QInputDialog::getItem(Owner(), Q(title), QString(), items, initial < 0 ? 0 : initial, false, &ok);
  return ok ? static_cast<int>(items.indexOf(chosen)) : -1;
}

std::vector<int> TQtUserDialogs::ChooseItems(const TChooseListRequest& request) {
  TChooseListDialog dialog(Owner(), request);
  // Cancel gives an empty list, so nothing is chosen.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.Chosen();
}

bool TQtUserDialogs::EditText(const std::string& caption, std::string& text) {
  return EditTextModal(Owner(), caption, text);
}

// A non-empty initialName is appended to the folder so the dialog preselects that file. Cancel
// gives an empty vector.
std::vector<std::string> TQtUserDialogs::OpenFiles(const TFileDialogRequest& r, bool multiple) {
  QString dir = Q(r.initialDir);
  if (!r.initialName.empty()) dir += "/" + Q(r.initialName);
  std::vector<std::string> out;
  if (multiple) {
    for (const QString& f : QFileDialog::getOpenFileNames(Owner(), Q(r.title), dir, FilterOf(r.filter))) out.push_back(S(f));
  } else {
    QString f = QFileDialog::getOpenFileName(Owner(), Q(r.title), dir, FilterOf(r.filter));
    if (!f.isEmpty()) out.push_back(S(f));
  }
  return out;
}

std::string TQtUserDialogs::SaveFile(const TFileDialogRequest& r) {
  QString dir = Q(r.initialDir);
  if (!r.initialName.empty()) dir += "/" + Q(r.initialName);
  // Cancel gives an empty string.
  return S(QFileDialog::getSaveFileName(Owner(), Q(r.title), dir, FilterOf(r.filter)));
}

// initialName and filter are not used when choosing a folder.
std::string TQtUserDialogs::ChooseFolder(const TFileDialogRequest& r) {
  return S(QFileDialog::getExistingDirectory(Owner(), Q(r.title), Q(r.initialDir)));
}

bool TQtUserDialogs::InputPassword(const std::string& title, const std::string& prompt, std::string& password) {
  bool ok = false;
  QString p = QInputDialog::getText(Owner(), Q(title), Q(prompt), QLineEdit::Password, QString(), &ok);
  // On cancel, password keeps its previous value.
  if (ok) password = S(p);
  return ok;
}

bool TQtUserDialogs::PictureConfirm(const TPictureConfirmRequest& request) {
  TPictureConfirmDialog dialog(Owner(), request);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace brevilo
