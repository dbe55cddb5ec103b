// The search window: keyword and attribute criteria over the messages of the
// selected tree entry (or over the previous results), with a result list that
// draws like the main list, opens messages and offers the main list's commands.
#pragma once
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "store/KeywordHistory.h"
#include "store/Search.h"
#include "ui/WindowServices.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;
class QTableView;
class QTimer;
class QToolButton;

namespace brevilo {

class TMailStore;
class TSearchIndexWorker;
class TViewItem;

// A field-mask list: each entry is a bit set drawn as its field names in
// bold joined by " or ", followed by " : ".
class TMaskComboBox;

// The result list's model: the main list's rows, but the address columns
// show the stored lists rejoined with ",". Rows are added as they are found.
class TFindListModel : public TMailListModel {
  Q_OBJECT
 public:
  TFindListModel(const std::vector<TViewItem*>* items, std::function<void(size_t row)> loadRow, QObject* parent);
  QVariant data(const QModelIndex& index, int role) const override;
  // The items vector got one more entry at its end.
  void RowAppended() { SyncAppendedRows(); }
};

class TFindForm : public QWidget {
  Q_OBJECT
 public:
  TFindForm(TWindowServices& services, TMailStore& store, QWidget* parent = nullptr);
  ~TFindForm() override;

  // Starts a search: over the previous results when withinResults (Shift held
  // on the execute button), else over the messages the main list shows.
  void Execute(bool withinResults);
  // Empties every criterion; asks first when ask is true. True when reset.
  bool ResetCriteria(bool ask);
  // The "自分宛の未返信" preset: asks, then sets the criteria and searches.
  void PresetUnrepliedToMe();
  // Opens a result row in the reader and clears its unread mark.
  void OpenRow(int row);
  // Shows the window; owned by (kept in front of) mainWindow when asked to.
  void ShowWindow(QWidget* mainWindow, bool keepInFront);

  // The criteria as the controls state them.
  TSearchCriteria Criteria() const;

  const std::vector<TViewItem*>& FindResults() const { return results_; }
  QTableView* ListView() const { return list_; }
  TFindListModel* ListModel() const { return model_; }
  const TMailListHook& ListHook() const { return hook_; }
  QString StatusText() const;

  // Hooks into the main window.
  std::function<void(TViewItem* item)> OnOpenItem;          // shows item in the reader
  std::function<std::string()> SenderList;                  // the account's sender list
  std::function<bool()> DeliveryTimeCheck;                  // the main window's option
  std::function<void(const std::string&)> DebugMessage;     // shown in debug mode only
  std::function<void(const TMailListHook&, const QPoint&)> ShowListPopup;  // main list's commands
  std::function<void()> RepaintMainList;
  // Whether searches use the folder's full-text index (the setting
  // "FindForm.UseIndex", on unless "0").
  bool UseIndex() const;
  // Starts keeping the index of the open folder (in the background); the
  // status bar shows how far a first build got, with a button to stop it.
  void StartIndex();
  const TSearchIndexWorker& IndexWorker() const { return *index_; }
  // Called before each message is examined (tests use it to cancel midway).
  std::function<void(size_t position)> SearchStepHook;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  void BuildCriteria(QFrame* panel);
  void RunSearch(const std::vector<TViewItem*>& scope);
  void ItemsRemoved(const std::vector<TViewItem*>& removed);
  void UpdateCounts();
  void ShowIndexState();
  void AddToHistories();
  void LoadHistories();
  std::array<QComboBox*, 6> KeywordBoxes() const;

  TMailStore& store_;
  std::vector<TViewItem*> results_;
  TMailListHook hook_;

  QFrame* criteriaPanel_;
  TMaskComboBox* from2_;
  TMaskComboBox* to2_;
  TMaskComboBox* subject2_;
  TMaskComboBox* text2_;
  QComboBox* from_;
  QComboBox* to_;
  QComboBox* subject_;
  QComboBox* text_;
  QComboBox* memo_;
  QComboBox* header_;
  QCheckBox* toDo_;
  QComboBox* priority_;
  QComboBox* firstMail_;
  QComboBox* repliedBy_;
  QComboBox* contentType_;
  QComboBox* unopened_;
  QCheckBox* caseSensitive_;
  QCheckBox* kanaSensitive_;
  QCheckBox* widthSensitive_;
  QCheckBox* wildcard_;
  QPushButton* execute_;
  QToolButton* reset_;
  QTableView* list_;
  TFindListModel* model_;
  QStatusBar* statusBar_;
  QLabel* status_;
  QLabel* indexStatus_;
  QToolButton* indexCancel_;
  QTimer* indexTimer_;
  QTimer* prepareTimer_;  // looks the folder's items up in the index, in slices
  std::unique_ptr<TSearchIndexWorker> index_;
  // One history per keyword box, in the order from, to, subject, text, memo, header.
  std::array<TKeywordHistory, 6> histories_;
  // Tells the results of items the store drops.
  struct TResultsLink : IMailStoreObserver {
    explicit TResultsLink(TFindForm& form) : form_(form) {}
    void ItemsRemoved(const std::vector<TViewItem*>& removed) override { form_.ItemsRemoved(removed); }
    TFindForm& form_;
  };
  std::unique_ptr<TResultsLink> storeLink_;
  bool searching_ = false;
};

// Adds the search window to the main window: the "検索" command (Ctrl+F), its
// result list as a command target, and the hooks to the reader.
void ConnectFindForm(TMainForm& main, TFindForm& find);

}  // namespace brevilo
