/*
 * Lets the user re-decode a message body under a chosen transfer encoding and code page. LoadPart
 * copies a MIME part's raw lines and preselects both combo boxes from its headers, and Decode runs
 * ForceDecodeBytes and then ForceDecodeText into a read-only text view. Decode runs again whenever
 * either box is chosen or changes, on each show, and on a double-click on the top panel. The
 * charset box is filled from ForcedCharsets in order, so a row in the box is also an index into
 * that list, which SetCharset and Decode both rely on. FirstTextPart picks the part to load.
 */
#include "reader/ForceDecodeForm.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "ui/QtUserDialogs.h"
#include "mail/CodePage.h"
#include "mail/HeaderAccess.h"
#include "mail/MimePart.h"

namespace brevilo {

// The list order is the combo box order and the order SetCharset searches, so an earlier entry
// wins a name match; two entries may share a code page.
const std::vector<TForcedCharset>& ForcedCharsets() {
  // The display texts are shown exactly as users know them, spelling included.
  static const std::vector<TForcedCharset> list = {
      {"UTF-8", 65001},
      {"UTF-7", 65000},
      {"ISO-2022-JP (50220)", 50220},
      {"ISO-2022-JP (50221)", 50221},
      {"ISO-2022-JP (50222)", 50222},
      {"SHIFT-JIS", 932},
      {"EUC-JP", 20932},
      {"X-MAC-Japanese", 10001},
      {"Arabic iso-8859-6", 28596},
      {"Arabic (DOS) DS-720", 720},
      {"Arabic (864) IBM864", 864},
      {"Arabic Windows-1256", 1256},
      {"Arabic (Mac) x-mac-arabic", 10004},
      {"Assamese x-iscii-as", 57006},
      {"Baltic iso-8859-4", 28594},
      {"Baltic (DOS) IBM775", 775},
      {"Baltic Windows-1257", 1257},
      {"Bengali x-iscii-be", 57003},
      {"Central Europe iso-8859-2", 28592},
      {"Central Europe(DOS) ibm852", 852},
      {"Central Europe Windows-1250", 1250},
      {"Central Europe (Mac) x-mac-ce", 10029},
      {"Chinease-Simple GBK", 936},
      {"Chinease-Simple EUC-CN", 51936},
      {"Chinease-Simple (Mac) x-mac-chinesesimp", 10008},
      {"Chinease-Simple x-cp20936", 20936},
      {"Chinease-Traditional Big5", 950},
      {"Chinease-Traditional EUC", 51950},
      {"Chinease-Traditional (Mac) x-mac-chinesetrad", 10002},
      {"Croatian (Mac) x-mac-croatian", 10082},
      {"Cyrillic iso-8859-5", 28595},
      {"Cyrillic (primarily Russian) IBM855", 855},
      {"Cyrillic (DOS) cp866", 866},
      {"Cyrillic Windows-1251", 1251},
      {"Cyrillic (Mac) x-mac-cyrillic", 10007},
      {"Cyrillic (KOI8-R)", 20866},
      {"Devanagari x-iscii-de", 57002},
      {"Estonian iso-8859-13", 28603},
      {"Europa 3 x-Europa", 29001},
      {"French Canadian (DOS) IBM863", 863},
      {"Greek iso-8859-7", 28597},
      {"Greek (DOS) IBM737", 737},
      {"Greek Windows-1253", 1253},
      {"Greek (Mac) x-mac-greek", 10006},
      {"Greek-Modern (DOS) IBM869", 869},
      {"Greek-Modern (DOS) CP875", 875},
      {"Gujarati x-iscii-gu", 57010},
      {"Hebrew iso-8859-8", 28598},
      {"Hebrew (DOS) IBM862", 862},
      {"Hebrew windows-1255", 1255},
      {"Hebrew (Mac) x-mac-hebrew", 10005},
      {"Icelandic (DOS) IBM861", 861},
      {"Kannada x-iscii-ka", 57008},
      {"Korean (Unified Hangul) ks_c_5601-1987", 949},
      {"Korean iso-2022-kr", 50225},
      {"Korean Johab", 1361},
      {"Korean Wansung x-cp20949", 20949},
      {"Korean EUC-KR", 51949},
      {"Korean (Mac) x-mac-korean", 10003},
      {"Malayalam x-iscii-ma", 57009},
      {"Nordic (DOS) IBM865", 865},
      {"Oriya x-iscii-or", 57007},
      {"Portuguese (DOS) IBM860", 860},
      {"Punjabi x-iscii-pa", 57011},
      {"Romanian (Mac) x-mac-romanian", 10010},
      {"Tamil x-iscii-ta", 57004},
      {"Telugu x-iscii-te", 57005},
      {"Thai Windows-874", 874},
      {"Thai (Mac) x-mac-Thai", 10021},
      {"Thai IBM-Thai", 20838},
      {"Turkish iso-8859-9", 28599},
      {"Turkish (DOS) IBM857", 857},
      {"Turkish Windows-1254", 1254},
      {"Turkish (Mac) x-mac-turkish", 10081},
      {"Ukrainian (Mac) x-mac-ukrainian", 10017},
      {"Us-ascii iso-8859-1", 1252},
      {"Us-ascii 7bit", 20127},
      {"Vietnamese Windows-1258", 1258},
      {"Western Europe iso-8859-1", 28591},
      {"Western Europe windows-1252", 1252},
      {"Western Europe (Mac)", 10000},
      {"UTF-16 LE", 1200},
      {"UTF-16 BE", 1201},
      {"UTF-32 LE", 12000},
      {"UTF-32 BE", 12001},
  };
  return list;
}

namespace {

// Row 0, "none", is also where SetEncoding falls back for any other transfer encoding, such as
// 7bit.
const char* const kEncodings[] = {"none", "Quoted-Printable", "Base64"};

// Folds only ASCII A-Z; every other byte, UTF-8 sequences included, must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// True for the UTF-16 and UTF-32 entries of ForcedCharsets.
bool IsWide(int codePage) { return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001; }

}  // namespace

// Returns raw bytes for ForceDecodeText; an encoding that is neither Base64 nor Quoted-Printable,
// such as "none", returns the lines joined with CRLF and otherwise unchanged.
std::string ForceDecodeBytes(const std::vector<std::string>& rawLines, std::string_view encoding) {
  std::string out;
  if (EqualsIgnoringAsciiCase(encoding, "Base64")) {
    // Line by line: a broken line spoils only itself.
    for (const std::string& line : rawLines) {
      std::string_view l = TrimView(line);
      while (!l.empty() && l.back() == '=') l.remove_suffix(1);
      out += Base64DecodeLines(l);
    }
    return out;
  }
  // Lines are rejoined with CRLF, the last one included, to rebuild the body as it stood in the
  // message.
  for (const std::string& line : rawLines) out += line + "\r\n";
  if (EqualsIgnoringAsciiCase(encoding, "Quoted-Printable")) return QDecode(out, false);
  return out;
}

std::string ForceDecodeText(std::string_view bytes, int codePage) {
  // Byte-oriented pages end at the first NUL; the UTF-16/32 forms are full of them.
  if (!IsWide(codePage)) bytes = bytes.substr(0, bytes.find('\0'));
  std::string out;
  // A failed conversion shows an empty text rather than whatever part of it was converted.
  if (!codepage::Decode(codePage, bytes, out)) return std::string();
  return out;
}

// Searches depth-first over the children in order and returns the first leaf whose type starts
// with text/ in any case.
const TMimePart* FirstTextPart(const TMimePart& root) {
  struct TWalk {
    static const TMimePart* Find(const TMimePart& part) {
      if (part.IsMultipart()) {
        for (const auto& child : part.Children())
          if (const TMimePart* found = Find(*child)) return found;
        return nullptr;
      }
      const std::string type = part.ContentType();
      // Example: a multipart/alternative with text/plain and then text/html yields the text/plain
      // part; a multipart with no text leaf yields null.
      return type.size() >= 5 && EqualsIgnoringAsciiCase(std::string_view(type).substr(0, 5), "text/") ? &part
                                                                                                       : nullptr;
    }
  };
  if (const TMimePart* found = TWalk::Find(root)) return found;
  // A message that declares no type at all is plain text and the likeliest to need this.
  if (!root.IsMultipart() && root.ContentType().empty() && root.ContentKind() == TMimeContentKind::Body) return &root;
  return nullptr;
}

TForceDecodeForm::TForceDecodeForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ForceDecodeForm");
  setWindowTitle("文字コードを指定して本文をデコード");
  // Qt::Tool makes it a tool window beside its parent.
  setWindowFlag(Qt::Tool);
  setSizeGripEnabled(true);
  resize(720, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(memo_, 1);

  panel_ = new QFrame(this);
  panel_->setObjectName("PanelTop");
  // The filter catches double-clicks on the panel so that they re-decode; see eventFilter.
  panel_->installEventFilter(this);
  auto* grid = new QGridLayout(panel_);
  auto* headerParams = new QLabel("メールヘッダ情報", panel_);
  headerParams->setObjectName("Label_HeaderParams");
  charsetLabel_ = new QLabel("Charset: ", panel_);
  charsetLabel_->setObjectName("Label_CharSet");
  encodingLabel_ = new QLabel("Encoding: ", panel_);
  encodingLabel_->setObjectName("Label_Encoding");
  auto* dispParams = new QLabel("表示の設定", panel_);
  dispParams->setObjectName("Label_DispParams");
  charset_ = new QComboBox(panel_);
  charset_->setObjectName("ComboBox_Charset");
  charset_->setMaxVisibleItems(30);
  // Each row carries its code page as item data, though Decode looks the code page up in
  // ForcedCharsets by row index.
  for (const TForcedCharset& c : ForcedCharsets()) charset_->addItem(QString::fromUtf8(c.Display), c.CodePage);
  encoding_ = new QComboBox(panel_);
  encoding_->setObjectName("ComboBox_Encoding");
  // Rows follow kEncodings, and their texts are exactly what Decode passes to ForceDecodeBytes.
  for (const char* e : kEncodings) encoding_->addItem(e);
  auto* close = new QPushButton("閉じる(&C)", panel_);
  close->setObjectName("Button1");
  close->setDefault(true);
  grid->addWidget(headerParams, 0, 0);
  grid->addWidget(charsetLabel_, 0, 1);
  grid->addWidget(encodingLabel_, 0, 2);
  grid->addWidget(dispParams, 1, 0);
  grid->addWidget(charset_, 1, 1);
  grid->addWidget(encoding_, 1, 2);
  grid->addWidget(close, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  layout->addWidget(panel_);

  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName("StatusBar1");
  layout->addWidget(statusBar_);

  copy_ = new QAction("コピー(&C)", this);
  selectAll_ = new QAction("全てを選択(&A)", this);
  wordWrap_ = new QAction("右端で折り返す(&W)", this);
  wordWrap_->setObjectName("MenuItem_WordWrap");
  wordWrap_->setCheckable(true);
  connect(copy_, &QAction::triggered, memo_, &QPlainTextEdit::copy);
  connect(selectAll_, &QAction::triggered, memo_, &QPlainTextEdit::selectAll);
  // Toggling wrap only changes line wrapping; the text is not decoded again.
  connect(wordWrap_, &QAction::toggled, this, [this] { ApplyWordWrap(); });
  connect(memo_, &QWidget::customContextMenuRequested, this, &TForceDecodeForm::MemoPopup);

  // Choosing an entry again (even the same one) decodes again.
  connect(charset_, &QComboBox::activated, this, [this] { Decode(); });
  connect(encoding_, &QComboBox::activated, this, [this] { Decode(); });
  // currentIndexChanged also fires when SetEncoding or SetCharset moves the selection, so LoadPart
  // re-decodes; setting the index already selected emits nothing, which is why showEvent decodes
  // too.
  connect(charset_, &QComboBox::currentIndexChanged, this, [this] { Decode(); });
  connect(encoding_, &QComboBox::currentIndexChanged, this, [this] { Decode(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// Both return the label text with its "Charset: " or "Encoding: " prefix.
QString TForceDecodeForm::CharsetLabel() const { return charsetLabel_->text(); }
QString TForceDecodeForm::EncodingLabel() const { return encodingLabel_->text(); }

void TForceDecodeForm::LoadPart(const TMimePart& part) {
  // The lines are copied into RawLines, so later decodes need no reference to the part.
  RawLines.clear();
  for (std::string_view line : part.BodyLines()) RawLines.emplace_back(line);
  // Each setter may trigger Decode through currentIndexChanged; whichever fires last sees both new
  // selections.
  SetEncoding(part.TransferEncoding());
  SetCharset(part.Charset());
}

void TForceDecodeForm::SetEncoding(const std::string& text) {
  // The raw header value goes on the label and tooltip even when no row matches it.
  encodingLabel_->setText("Encoding: " + Q(text));
  encodingLabel_->setToolTip(Q(text));
  int index = 0;
  for (int i = 0; i < encoding_->count(); ++i)
    if (EqualsIgnoringAsciiCase(S(encoding_->itemText(i)), text)) index = i;
  encoding_->setCurrentIndex(index);
}

void TForceDecodeForm::SetCharset(const std::string& text) {
  charsetLabel_->setText("Charset: " + Q(text));
  charsetLabel_->setToolTip(Q(text));
  // The MIME name SHIFT_JIS differs from the list's "SHIFT-JIS" only by the underscore, so it is
  // mapped by hand.
  const std::string key = EqualsIgnoringAsciiCase(text, "SHIFT_JIS") ? std::string("SHIFT-JIS") : text;
  int index = 0;
  const auto& list = ForcedCharsets();
  for (size_t i = 0; i < list.size(); ++i)
    if (EqualsIgnoringAsciiCase(list[i].Display, key)) {
      index = static_cast<int>(i);
      break;
    }
  charset_->setCurrentIndex(index);
}

void TForceDecodeForm::Decode() {
  const std::string bytes = ForceDecodeBytes(RawLines, S(encoding_->currentText()));
  const int index = charset_->currentIndex();
  // With no row selected, the bytes are shown one character per byte as Latin-1 and no code page
  // goes on the status bar.
  if (index < 0) {
    memo_->setPlainText(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
    statusBar_->clearMessage();
    return;
  }
  // This works only because the charset box rows are ForcedCharsets in the same order.
  const int codePage = ForcedCharsets()[static_cast<size_t>(index)].CodePage;
  // CRLF line ends become single newlines before the text reaches the view.
  memo_->setPlainText(Q(ForceDecodeText(bytes, codePage)).replace("\r\n", "\n"));
  statusBar_->showMessage("CodePage: " + QString::number(codePage));
}

void TForceDecodeForm::ApplyWordWrap() {
  memo_->setLineWrapMode(wordWrap_->isChecked() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TForceDecodeForm::showEvent(QShowEvent* event) {
  // Wrap mode and text are refreshed on each show, so reopening the form reflects the current
  // selections.
  ApplyWordWrap();
  Decode();
  QDialog::showEvent(event);
}

bool TForceDecodeForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panel_ && event->type() == QEvent::MouseButtonDblClick) {
    Decode();
    // Returning true consumes the double-click, so the dialog does not handle it further.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TForceDecodeForm::MemoPopup(const QPoint& pos) {
  // Copy is enabled only while text is selected; select all and wrap stay available.
  copy_->setEnabled(memo_->textCursor().hasSelection());
  QMenu menu(this);
  menu.addAction(copy_);
  menu.addAction(selectAll_);
  menu.addSeparator();
  menu.addAction(wordWrap_);
  // exec blocks until the menu closes; pos is in viewport coordinates, hence the viewport's
  // mapToGlobal.
  menu.exec(memo_->viewport()->mapToGlobal(pos));
}

}  // namespace brevilo
