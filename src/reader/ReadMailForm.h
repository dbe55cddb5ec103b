// The reader window: the reply-relationship tree, the header summary with the
// MIME part tree, and the message text.
#pragma once
#include <QMainWindow>
#include <QKeyCombination>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/ComposeRules.h"
#include "mail/MimePart.h"
#include "mail/ViewItem.h"
#include "reader/HtmlView.h"
#include "store/ReaderSummary.h"
#include "store/ReplyTree.h"
#include "ui/WindowServices.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace brevilo {

class TShowTextForm;

class TReadMailForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TReadMailForm(TWindowServices& services, QWidget* parent = nullptr);

  // Shows item with its reply tree among list (newest first).
  void ShowMailWithReplyTree(TViewItem* item, const std::vector<TViewItem*>& list);
  // Shows item without touching the reply tree.
  void ShowMailItem(TViewItem* item);
  // Shows a raw message that has no view item (a message still on a server).
  void ShowMessageBytes(const std::string& bytes);

  TViewItem* CurrentItem() const { return current_; }
  QTreeWidget* ReplyTreeView() const { return replyTree_; }
  QTreeWidget* MimePartView() const { return mimeTree_; }
  QPlainTextEdit* MemoText() const { return memo_; }
  THtmlView* HtmlView() const { return htmlView_; }
  QString StatusText() const;
  // Repaints both trees after a display option changed.
  void RepaintTrees();

  // Saves the part of a part tree entry (asks for the path); true when written.
  // Named parts of any type and embedded messages (as .eml) can be saved.
  bool SaveAttachment(QTreeWidgetItem* entry);
  // Double-click or Enter on a part tree entry: opens an embedded message,
  // else saves a part that can be saved.
  void ActivatePart(QTreeWidgetItem* entry);
  // Shows the embedded message of a part tree entry in a reader window of its
  // own (closed with Esc, deleted when closed); nullptr when the entry holds none.
  TReadMailForm* OpenEmbeddedMessage(QTreeWidgetItem* entry);
  // The part tree's context menu for entry (nullptr: no entry under the mouse).
  std::unique_ptr<QMenu> PartMenu(QTreeWidgetItem* entry);
  // "テキストエディタで開く": the main window's editor command on the shown message.
  void OpenByTextEditor();
  // "ソーステキストの表示": the source of the shown message (its file, or the raw
  // message of ShowMessageBytes) in the reader's text window; false when there is none.
  bool ShowSourceText();
  TShowTextForm* SourceForm() const { return sourceForm_; }
  // The context menu of the message text.
  std::unique_ptr<QMenu> TextMenu();
  // The raw message shown by ShowMessageBytes ("" for a stored message).
  const std::string& MessageBytes() const { return bytes_; }
  // Starts a reply, forward, ... on the shown message (the popup menus' entries).
  void Compose(TComposeKind kind);
  // Text search from the caret; asks to wrap around.
  bool FindNext(const std::string& key);

  // Hooks into the main window.
  std::function<void()> OnItemChanged;                 // a mark changed: repaint lists
  std::function<bool()> DeliveryTimeCheck;             // the main window's option
  std::function<bool()> ShowColorInReplyTree;          // the main window's option
  std::function<bool(TViewItem*)> LoadItemCounted;     // the store's counted load
  std::function<std::string()> CurrentFolder;          // folder shown by the main window
  std::function<std::string()> ListPrefixPatterns;     // the account's list-prefix patterns
  std::function<void(TComposeKind, TViewItem*)> OnCompose;  // reply, forward, ... on the shown message
  // The main window's key handler, for the keys the reader passes on (Alt+Right).
  std::function<void(QKeyCombination)> PassKeyToMain;
  // Starts a program without a shell (the text editor); replaceable in tests.
  std::function<bool(const QString& program, const QStringList& args)> StartProgram;
  // How HTML messages open (the main window's options).
  std::function<THtmlViewOptions()> HtmlOptions;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  // ReadMailFormMenus.cpp
  void BuildMenuBar(QAction* find, QAction* findAgain);
  void AddReplyNode(QTreeWidgetItem* parent, TReplyNode* node, TReplyNode* start, QTreeWidgetItem** startEntry);
  void ReplyTreeSelected();
  void FillSummary(const std::vector<std::string>& lines);
  void AddPartTree(QTreeWidgetItem* parent, const TMimeTreeNode& node, bool topLevel);
  void ShowPartsAndText();
  void MimePopup(const QPoint& pos);
  bool SourceAvailable() const;
  void ReplyPopup(const QPoint& pos);
  // The reply, send-again, forward and remind entries of the popup menus.
  void AddComposeEntries(QMenu& menu);
  void CopyToFolder();
  void CopyAllTreeItemsToFolder();
  void OpenByRelatedApp();
  void Find();
  void FindAgain();

  QTreeWidget* replyTree_;
  QTreeWidget* mimeTree_;
  QPlainTextEdit* memo_;
  THtmlView* htmlView_;
  QLabel* status_;
  TViewItem* current_ = nullptr;
  TReplyTree reply_;
  TMimePart root_;
  std::string bytes_;  // the raw message of ShowMessageBytes
  std::string subject_;
  TShowTextForm* sourceForm_ = nullptr;
  std::string lastKey_;
  std::vector<QAction*> composeActions_;  // enabled with a shown message
  std::vector<QAction*> fileActions_;
};

}  // namespace brevilo
