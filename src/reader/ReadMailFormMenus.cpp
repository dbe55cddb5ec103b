// The reader's menu bar: every command of the popup menus, with shortcuts
// and mnemonics, so the reader works from the keyboard alone.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include "reader/ReadMailForm.h"

namespace brevilo {

// The find and find-again actions arrive already built; they are only placed in the edit menu
// here, with whatever shortcuts they carry.
void TReadMailForm::BuildMenuBar(QAction* find, QAction* findAgain) {
  // Each command is created by this helper. An empty key sequence leaves the entry with no
  // shortcut, for example the remind and copy entries, which are then reached only through their
  // mnemonic.
  auto add = [this](QMenu* menu, const char* caption, const char* name, const QKeySequence& keys, auto&& slot) {
    QAction* a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(name);
    if (!keys.isEmpty()) a->setShortcut(keys);
    // The shortcut works while any widget of this reader window has focus, and not from other
    // windows.
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* mail = menuBar()->addMenu("メール(&M)");
  mail->setObjectName("Menu_ReaderMail");
  // These entries are kept so that their enabled state can be set each time the menu opens.
  composeActions_ = {
      add(mail, "返信(&R)", "Action_Reply", QKeySequence("Ctrl+R"), [this] { Compose(TComposeKind::ReplySender); }),
      add(mail, "全員に返信(&L)", "Action_ReplyAll", QKeySequence("Ctrl+Shift+R"), [this] { Compose(TComposeKind::Reply); }),
      add(mail, "転送(&F)", "Action_Forward", QKeySequence("Ctrl+Shift+F"), [this] { Compose(TComposeKind::Forward); }),
      add(mail, "転送（元メールを添付）(&A)", "Action_ForwardByAttach", QKeySequence("Ctrl+Shift+A"),
          [this] { Compose(TComposeKind::ForwardByAttach); }),
      add(mail, "送信メールとして開く(&E)", "Action_SendAgain", QKeySequence("Ctrl+Shift+E"),
          [this] { Compose(TComposeKind::SendAgain); }),
      add(mail, "リマインド メール(&D)", "Action_Remind", QKeySequence(), [this] { Compose(TComposeKind::Remind); }),
  };
  mail->addSeparator();
  fileActions_ = {
      add(mail, "フォルダにコピー(&C)...", "Action_CopyToFolder", QKeySequence(), [this] { CopyToFolder(); }),
      add(mail, "関連付けられたAppで開く(&O)", "Action_OpenByRelatedApp", QKeySequence(), [this] { OpenByRelatedApp(); }),
      add(mail, "テキストエディタで開く(&T)", "Action_OpenByTextEditor", QKeySequence(), [this] { OpenByTextEditor(); }),
      add(mail, "ソーステキストの表示(&S)", "Action_ShowSource", QKeySequence("Ctrl+U"), [this] { ShowSourceText(); }),
  };
  mail->addSeparator();
  add(mail, "閉じる(&X)", "Action_CloseReader", QKeySequence(), [this] { close(); });
  // The enabled state is worked out when the menu is about to show. Compose entries need a stored
  // message and a compose hook from the main window. File entries also accept a raw message shown
  // by ShowMessageBytes.
  connect(mail, &QMenu::aboutToShow, this, [this] {
    for (QAction* a : composeActions_) a->setEnabled(current_ && OnCompose);
    for (QAction* a : fileActions_) a->setEnabled(current_ != nullptr || !bytes_.empty());
  });

  QMenu* edit = menuBar()->addMenu("編集(&E)");
  edit->setObjectName("Menu_ReaderEdit");
  QAction* copy = add(edit, "コピー(&C)", "Action_Copy", QKeySequence(QKeySequence::Copy), [this] { memo_->copy(); });
  copy->setShortcutContext(Qt::WidgetShortcut);  // the text's own Ctrl+C keeps working everywhere else
  add(edit, "全てを選択(&A)", "Action_SelectAll", QKeySequence(), [this] { memo_->selectAll(); });
  edit->addSeparator();
  // The same action objects can also sit elsewhere, so their triggers and shortcuts stay with
  // whoever created them.
  edit->addAction(find);
  edit->addAction(findAgain);
}

}  // namespace brevilo
