// "クリップボードの画像": shows the clipboard picture with its size and asks
// in which form (PNG, Jpeg, Bitmap) to attach it.
#pragma once
#include <QDialog>
#include <QImage>
#include <QStringList>

class QComboBox;
class QMimeData;

namespace brevilo {

class TClipboardImageForm : public QDialog {
  Q_OBJECT
 public:
  TClipboardImageForm(const QImage& image, const QStringList& formats, QWidget* parent = nullptr);
  QString ChosenFormat() const;
  QComboBox* FormatBox() const { return formats_; }

 private:
  QComboBox* formats_;
};

// The forms in which the clipboard offers a picture of image's size: "PNG",
// "Jpeg", "Bitmap" in this order, or "Graphic" when none.
QStringList ClipboardPictureFormats(const QMimeData& mime, const QImage& image);
// The picture encoded in a form ("Clipboard.jpg" uses quality 70); empty on failure.
QByteArray EncodePicture(const QImage& image, const QString& format);

}  // namespace brevilo
