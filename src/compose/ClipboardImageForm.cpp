/*
 * Handles attaching a picture from the clipboard. ClipboardPictureFormats lists the forms the
 * clipboard offers, the dialog shows the picture next to a combo box of those forms, ChosenFormat
 * reads the choice, and EncodePicture turns the picture into bytes in that form. The first listed
 * form starts out selected. A form EncodePicture has no branch for yields empty bytes, which
 * PictureAttachment then refuses.
 */
#include "compose/ClipboardImageForm.h"

#include <QBuffer>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

namespace brevilo {

TClipboardImageForm::TClipboardImageForm(const QImage& image, const QStringList& formats, QWidget* parent)
    : QDialog(parent) {
  setObjectName("ClipboardImageForm");
  setWindowTitle("クリップボードの画像");
  resize(480, 420);
  // Every widget is created with this dialog as its parent, which owns it.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("画像を取得しますか？", this));
  auto* picture = new QLabel(this);
  picture->setAccessibleName("クリップボードの画像");
  picture->setPixmap(QPixmap::fromImage(image));
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(picture);
  layout->addWidget(scroll, 1);
  auto* row = new QHBoxLayout();
  formats_ = new QComboBox(this);
  formats_->setObjectName("ComboBox_Format");
  formats_->addItems(formats);
  formats_->setCurrentIndex(0);
  auto* label = new QLabel("フォーマット：", this);
  label->setBuddy(formats_);
  formats_->setAccessibleName("フォーマット");
  row->addWidget(label);
  row->addWidget(formats_, 1);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  auto* status = new QStatusBar(this);
  // The status bar shows the picture's size in pixels.
  status->showMessage("Size = " + QString::number(image.width()) + " x " + QString::number(image.height()));
  status->setSizeGripEnabled(false);
  layout->addWidget(status);
}

QString TClipboardImageForm::ChosenFormat() const { return formats_->currentText(); }

QStringList ClipboardPictureFormats(const QMimeData& mime, const QImage& image) {
  QStringList out;
  // A picture put there by Qt itself can be taken in every form.
  if (mime.hasFormat("application/x-qt-image")) return {"PNG", "Jpeg", "Bitmap"};
  // The table's order gives the output order: PNG, Jpeg, Bitmap.
  const std::pair<const char*, QStringList> forms[] = {{"PNG", {"image/png"}},
                                                       {"Jpeg", {"image/jpeg", "image/jpg"}},
                                                       {"Bitmap", {"image/bmp", "image/x-bmp"}}};
  for (const auto& [name, types] : forms) {
    for (const QString& type : types) {
      // The first MIME type present decides for each form. Data that fails to decode is still
      // listed; only a successful decode of a different size excludes the form.
      if (!mime.hasFormat(type)) continue;
      QImage form;
      // Offered forms are only listed when they hold the same picture size.
      if (form.loadFromData(mime.data(type)) && form.size() != image.size()) continue;
      out << name;
      break;
    }
  }
  // "Graphic" has no EncodePicture branch, so choosing it encodes nothing.
  if (out.isEmpty()) out << "Graphic";
  return out;
}

QByteArray EncodePicture(const QImage& image, const QString& format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Jpeg is saved at quality 70; any other format name writes no bytes and returns an empty array.
  if (format == "PNG") image.save(&buffer, "PNG");
  else if (format == "Jpeg") image.save(&buffer, "JPEG", 70);
  else if (format == "Bitmap") image.save(&buffer, "BMP");
  return bytes;
}

}  // namespace brevilo
