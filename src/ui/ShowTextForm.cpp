/*
 * A read-only text window with copy, select all and find actions, available from shortcuts and
 * from a context menu. Find asks for the key through IUserDialogs and remembers it in lastKey_.
 * FindNext converts the widget's text to UTF-16 and searches it with FindFolded, starting after
 * the current selection, then selects the hit. FindFolded compares case-, kana- and width-folded
 * copies. It maps each folded unit back to its source position through the offsets that
 * FoldTextWithOffsets fills.
 */
#include "ui/ShowTextForm.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextBlock>

#include "ui/QtUserDialogs.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "mail/Utf16.h"

namespace brevilo {

// The whole text is folded again on every call. offsets[i] is the text position from which folded
// unit i comes, so a hit in the folded copy is reported in positions of the original text. An
// empty folded key returns -1.
long FindFolded(const std::u16string& text, const std::u16string& key, size_t from, size_t& length) {
  constexpr unsigned flags = CompareIgnoreCase | CompareIgnoreKana | CompareIgnoreWidth;
  std::vector<size_t> offsets;
  std::u16string folded = FoldTextWithOffsets(text, flags, &offsets);
  std::u16string foldedKey = FoldText(key, flags);
  if (foldedKey.empty()) return -1;
  // Start at the first folded unit that comes from at or after `from`.
  size_t start = 0;
  while (start < folded.size() && offsets[start] < from) ++start;
  size_t hit = folded.find(foldedKey, start);
  if (hit == std::u16string::npos) return -1;
  size_t end = hit + foldedKey.size();
  // The match length is measured in the original text: from the source of the first matched unit
  // to the source of the unit after the match, or to the end of the text when the match reaches
  // the end. With one-to-one folding, a hit at 5 with a 3-unit key gives length 3.
  length = (end < offsets.size() ? offsets[end] : text.size()) - offsets[hit];
  return static_cast<long>(offsets[hit]);
}

TShowTextForm::TShowTextForm(IUserDialogs& dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
  setObjectName("ShowTextForm");
  resize(800, 600);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  setCentralWidget(memo_);
  // statusBar() creates the window's status bar.
  statusBar();

  copy_ = new QAction("コピー(&C)", this);
  copy_->setObjectName("Action_Copy");
  copy_->setShortcut(QKeySequence::Copy);
  copy_->setEnabled(false);
  connect(copy_, &QAction::triggered, memo_, &QPlainTextEdit::copy);
  // Copy stays enabled only while the text has a selection.
  connect(memo_, &QPlainTextEdit::copyAvailable, copy_, &QAction::setEnabled);
  auto* selectAll = new QAction("全てを選択(&A)", this);
  selectAll->setObjectName("Action_SelectAll");
  connect(selectAll, &QAction::triggered, memo_, &QPlainTextEdit::selectAll);
  auto* find = new QAction("テキスト検索(&F)", this);
  find->setObjectName("Action_FindKeyword");
  find->setShortcut(QKeySequence("Ctrl+F"));
  connect(find, &QAction::triggered, this, &TShowTextForm::FindKeyword);
  auto* again = new QAction("次を検索", this);
  again->setObjectName("Action_FindKeywordAgain");
  again->setShortcut(QKeySequence("F3"));
  connect(again, &QAction::triggered, this, &TShowTextForm::FindKeywordAgain);
  // Added to the window, the actions' shortcuts work whenever the window is active, not only while
  // the menu is open.
  for (QAction* a : {copy_, selectAll, find, again}) addAction(a);

  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu lives on the stack; exec() blocks until the menu closes.
  connect(memo_, &QWidget::customContextMenuRequested, this, [this, selectAll, find](const QPoint& p) {
    QMenu menu(this);
    menu.addAction(copy_);
    menu.addAction(selectAll);
    menu.addSeparator();
    menu.addAction(find);
    menu.exec(memo_->mapToGlobal(p));
  });
}

void TShowTextForm::ShowText(const std::string& caption, const std::string& text, bool wordWrap) {
  setWindowTitle(Q(caption));
  memo_->setLineWrapMode(wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  memo_->setPlainText(Q(text));
  show();
  raise();
}

// Each line is joined with "\n", and word wrap is always on. When loading fails, the window is
// left unchanged.
bool TShowTextForm::ShowTextFile(const std::string& caption, const std::string& path) {
  std::vector<std::string> lines;
  if (!LoadTextLines(lines, path)) return false;
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  ShowText(caption, text, true);
  return true;
}

void TShowTextForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TShowTextForm::FindKeyword() {
  std::string key = lastKey_;
  if (!dialogs_.InputText("検索", "検索キーを入力してください", key)) return;
  // Cancel, or a key that is empty after trimming, keeps the previous lastKey_.
  key = S(Q(key).trimmed());
  if (key.empty()) return;
  lastKey_ = key;
  FindNext(key);
}

void TShowTextForm::FindKeywordAgain() {
  // F3 without an earlier key asks for one instead.
  if (lastKey_.empty()) {
    FindKeyword();
    return;
  }
  FindNext(lastKey_);
}

bool TShowTextForm::FindNext(const std::string& key) {
  QString qtext = memo_->toPlainText();
  // The UTF-16 units are taken straight from the QString, so the found positions can be used as
  // text-cursor positions.
  std::u16string text(reinterpret_cast<const char16_t*>(qtext.utf16()), static_cast<size_t>(qtext.size()));
  std::u16string k = Utf8ToUtf16(key);
  // Starting at the selection end makes a repeated search move past the current hit.
  size_t from = static_cast<size_t>(memo_->textCursor().selectionEnd());
  size_t length = 0;
  long at = FindFolded(text, k, from, length);
  // Wrapping is offered only when the search did not already start at the beginning. Answering No
  // returns false without a further message.
  if (at < 0 && from > 0) {
    TMessageBoxRequest ask{"見つかりませんでした。\r\n先頭から再検索しますか？", "検索", TDialogButtons::YesNo,
                           TDialogIcon::Question, TDialogResult::Yes};
    if (dialogs_.MessageBox(ask) != TDialogResult::Yes) return false;
    at = FindFolded(text, k, 0, length);
  }
  if (at < 0) {
    dialogs_.MessageBox({"見つかりませんでした", "検索", TDialogButtons::Ok, TDialogIcon::Information, TDialogResult::Ok});
    return false;
  }
  QTextCursor cursor = memo_->textCursor();
  cursor.setPosition(static_cast<int>(at));
  cursor.setPosition(static_cast<int>(at + static_cast<long>(length)), QTextCursor::KeepAnchor);
  memo_->setTextCursor(cursor);
  return true;
}

}  // namespace brevilo
