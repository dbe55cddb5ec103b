// The forced-decoding viewer: the raw body of a message's first text part
// decoded again with a transfer encoding and a code page the user picks,
// for mail whose charset or encoding is declared wrongly or not at all.
#pragma once
#include <QDialog>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QStatusBar;

namespace brevilo {

class TMimePart;

struct TForcedCharset {
  const char* Display;  // shown as it stands
  int CodePage;
};
// The charsets offered, in menu order.
const std::vector<TForcedCharset>& ForcedCharsets();

// The body bytes after the transfer decoding named by encoding ("Base64",
// "Quoted-Printable", anything else: the lines as they stand, each + CR LF).
std::string ForceDecodeBytes(const std::vector<std::string>& rawLines, std::string_view encoding);
// bytes in codePage as UTF-8, without any repair of the bytes; "" when the
// code page cannot be converted.
std::string ForceDecodeText(std::string_view bytes, int codePage);
// The part to decode: the first part whose content type begins with "text/"
// (depth first); a single-part message without one is taken as it is.
const TMimePart* FirstTextPart(const TMimePart& root);

class TForceDecodeForm : public QDialog {
  Q_OBJECT
 public:
  explicit TForceDecodeForm(QWidget* parent = nullptr);

  // Fills the window from a part: raw body lines, declared encoding and charset.
  void LoadPart(const TMimePart& part);
  // Shows the declared encoding and selects the matching entry ("none" when none).
  void SetEncoding(const std::string& text);
  // Shows the declared charset and selects the matching entry ("UTF-8" when none).
  void SetCharset(const std::string& text);
  // Decodes RawLines again with the current choices.
  void Decode();

  std::vector<std::string> RawLines;

  QPlainTextEdit* Memo() const { return memo_; }
  QComboBox* CharsetBox() const { return charset_; }
  QComboBox* EncodingBox() const { return encoding_; }
  QAction* WordWrapAction() const { return wordWrap_; }
  QString CharsetLabel() const;
  QString EncodingLabel() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MemoPopup(const QPoint& pos);
  void ApplyWordWrap();

  QPlainTextEdit* memo_;
  QFrame* panel_;
  QLabel* charsetLabel_;
  QLabel* encodingLabel_;
  QComboBox* charset_;
  QComboBox* encoding_;
  QStatusBar* statusBar_;
  QAction* copy_;
  QAction* selectAll_;
  QAction* wordWrap_;
};

}  // namespace brevilo
