// The compose window's attachment list: add, drop, rename, delete, reload and
// pictures from the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include "ui/QtUserDialogs.h"
#include "compose/AttachmentOps.h"
#include "compose/ClipboardImageForm.h"
#include "compose/SendMailForm.h"
#include "mail/TextFile.h"

namespace brevilo {

// Builds the attachment list's context menu. Each time it opens, Delete and Reload are enabled
// only while a row is selected, and the picture item only while the clipboard holds an image.
QMenu* TSendMailForm::BuildAttachMenu() {
  auto* menu = new QMenu(attach_);
  menu->addAction("追加(Add)", this, &TSendMailForm::AddFiles);
  QAction* remove = menu->addAction("削除(Delete)", this, &TSendMailForm::DeleteAttachments);
  QAction* reload = menu->addAction("ファイルの再読込み(Reload)", this, &TSendMailForm::ReloadAttachments);
  QAction* picture = menu->addAction("クリップボードの画像を追加", this, &TSendMailForm::AddClipboardImage);
  connect(menu, &QMenu::aboutToShow, this, [this, remove, reload, picture] {
    const bool selected = !SelectedAttachRows().empty();
    remove->setEnabled(selected);
    reload->setEnabled(selected);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    picture->setEnabled(mime && mime->hasImage());
  });
  // With the custom policy, the list reports the click in viewport coordinates, which are mapped
  // to global ones before exec.
  attach_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(attach_, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& pos) { menu->exec(attach_->viewport()->mapToGlobal(pos)); });
  // The top-level index equals the position in data_.Attachments because RefreshAttachList builds
  // the rows in that order.
  connect(attach_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { RenameAttachment(attach_->indexOfTopLevelItem(item)); });
  // The viewport's events go through this form's eventFilter.
  attach_->viewport()->installEventFilter(this);
  return menu;
}

// Rebuilds every row from data_.Attachments, so row i always stands for Attachments[i]: the name,
// the byte count of the loaded data with grouped digits, right-aligned, and the folder of the
// source path.
void TSendMailForm::RefreshAttachList() {
  attach_->clear();
  for (const TAttachFile& file : data_.Attachments) {
    auto* row = new QTreeWidgetItem(attach_);
    row->setText(0, Q(file.FileName));
    row->setText(1, Q(GroupDigits(static_cast<long long>(file.Data.size()))));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(2, Q(FolderOf(file.FilePath)));
  }
}

// Indices come out ascending because rows are scanned in order.
std::vector<int> TSendMailForm::SelectedAttachRows() const {
  std::vector<int> rows;
  for (int i = 0; i < attach_->topLevelItemCount(); ++i)
    if (attach_->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

void TSendMailForm::AddFiles() {
  TFileDialogRequest request;
  request.title = "添付ファイルの追加";
  request.filter = "All Files (*)";
  AddFileList(Dialogs().OpenFiles(request, true));
}

// Each path loads on its own: a failure shows its message and is skipped while the rest still
// load. The list is refreshed and the sent counter reset only when at least one file was added, so
// an empty or all-failing list changes nothing.
void TSendMailForm::AddFileList(const std::vector<std::string>& paths) {
  bool added = false;
  for (const std::string& path : paths) {
    TAttachFile file;
    std::string message;
    if (!LoadAttachment(path, file, message)) {
      Dialogs().MessageBox({message, S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Error});
      continue;
    }
    data_.Attachments.push_back(std::move(file));
    added = true;
  }
  if (!added) return;
  RefreshAttachList();
  ResetSent();
}

// One question covers the whole drop, with Yes as default; three paths ask "Attach 3 files ?".
// PlanDroppedFiles then splits the paths, each skipped one gets its own warning, and the rest go
// to AddFileList.
void TSendMailForm::DropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::string question = "Attach " + std::to_string(paths.size()) + " files ?";
  if (Dialogs().MessageBox({question, S(windowTitle()), TDialogButtons::YesNo, TDialogIcon::Question,
                            TDialogResult::Yes}) != TDialogResult::Yes)
    return;
  TDropPlan plan = PlanDroppedFiles(paths);
  for (const std::string& skip : plan.skipMessages)
    Dialogs().MessageBox({skip, S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Warning});
  AddFileList(plan.add);
}

// An out-of-range row, a cancelled dialog, or an unchanged or empty name leaves the attachment as
// it was; only the shown name changes, never FilePath.
void TSendMailForm::RenameAttachment(int row) {
  if (row < 0 || row >= static_cast<int>(data_.Attachments.size())) return;
  TAttachFile& file = data_.Attachments[static_cast<size_t>(row)];
  std::string name = file.FileName;
  const std::string title = S(QApplication::applicationName().isEmpty() ? "Brevilo" : QApplication::applicationName());
  if (!Dialogs().InputText(title, "Edit: " + file.FileName, name) || name == file.FileName || name.empty()) return;
  file.FileName = name;
  RefreshAttachList();
  // The rebuild clears the selection, so the renamed row is selected again.
  attach_->topLevelItem(row)->setSelected(true);
  ResetSent();
}

void TSendMailForm::DeleteAttachments() {
  const std::vector<int> rows = SelectedAttachRows();
  if (rows.empty()) return;
  // The default button is No, so Enter keeps the files.
  if (Dialogs().MessageBox({"Delete " + std::to_string(rows.size()) + " files ?", "Delete Attached Filles",
                            TDialogButtons::YesNo, TDialogIcon::Question, TDialogResult::No}) != TDialogResult::Yes)
    return;
  DeleteAttachmentRows(data_.Attachments, rows);
  RefreshAttachList();
  ResetSent();
}

void TSendMailForm::ReloadAttachments() {
  const std::vector<int> rows = SelectedAttachRows();
  if (rows.empty()) return;
  // The qualified name calls the namespace-level function, not this member; its report is shown
  // only after the list has been rebuilt.
  const std::string report = brevilo::ReloadAttachments(data_.Attachments, rows);
  RefreshAttachList();
  // Restores the selection the rebuild cleared.
  for (int row : rows) attach_->topLevelItem(row)->setSelected(true);
  ResetSent();
  Dialogs().MessageBox({report, S(windowTitle())});
}

// Takes the clipboard picture, lets the user choose a format, encodes it and appends it as a new
// attachment. No image, a null image or a cancelled dialog adds nothing.
void TSendMailForm::AddClipboardImage() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime || !mime->hasImage()) return;
  const QImage image = qvariant_cast<QImage>(mime->imageData());
  if (image.isNull()) return;
  TClipboardImageForm form(image, ClipboardPictureFormats(*mime, image), this);
  if (form.exec() != QDialog::Accepted) return;
  const QString format = form.ChosenFormat();
  const QByteArray bytes = EncodePicture(image, format);
  TAttachFile file;
  if (!PictureAttachment(S(format), std::string(bytes.constData(), static_cast<size_t>(bytes.size())), file)) {
    Dialogs().MessageBox({"失敗：クリップボードの画像添付: " + S(format), S(windowTitle()), TDialogButtons::Ok,
                          TDialogIcon::Error});
    return;
  }
  data_.Attachments.push_back(std::move(file));
  RefreshAttachList();
  ResetSent();
}

// Only drags that carry URLs are accepted.
void TSendMailForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TSendMailForm::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  // Non-local URLs are dropped here; an empty result makes DropFiles return without asking.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(S(url.toLocalFile()));
  event->acceptProposedAction();
  DropFiles(paths);
}

}  // namespace brevilo
