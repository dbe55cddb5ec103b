// The address window: the To, Cc and Bcc boxes of a compose window on the
// left, the address book search on the right; chosen entries are copied into
// the boxes. Opened modally for one edit by EditRecipients.
#pragma once
#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "addressbook/AddressBook.h"
#include "addressbook/RecipientBoxes.h"
#include "ui/WindowServices.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace brevilo {

class TAddressCompleter;
class TAddressListModel;

// The commands of the context menu of the list and the boxes.
struct TAddressMenuActions {
  QAction* Translate = nullptr;
  QAction* OpenFolder = nullptr;
  QAction* OpenCsv = nullptr;
  QAction* OpenTxt = nullptr;
  QAction* Load = nullptr;
  QAction* Convert = nullptr;
};

class TSelectMailAddressForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectMailAddressForm(TWindowServices& services, QWidget* parent = nullptr);
  ~TSelectMailAddressForm() override;

  void SetBoxes(const TRecipientBoxes& boxes);
  TRecipientBoxes Boxes() const;

  // The show steps: caption, load the book, search, enable and focus.
  void FormShow();
  // Fills the list for the search text, group, "Recursive " and "全テキスト".
  void Search();
  // Copies the selected rows into one box (asking about duplicates).
  void AddSelectedTo(TRecipientBox box);
  // Double click on the list (Shift: show the entry).
  void ListViewDblClick(bool shiftHeld);
  // The book entry of a row, read-only in the text editor dialog.
  void ShowEntry(int row);
  // Decides which menu items show for a menu opened on source (a box, or -1 for the list).
  void PreparePopup(int source);

  const TAddressBook& Book() const { return book_; }
  const TAddressMenuActions& MenuActions() const { return actions_; }
  QMenu* PopupMenu() const { return menu_; }
  QGroupBox* Panel() const { return panel_; }
  QLineEdit* SearchEdit() const { return search_; }
  QCheckBox* AllTextBox() const { return allText_; }
  QComboBox* GroupSelector() const { return group_; }
  QCheckBox* RecursiveBox() const { return recursive_; }
  QListView* ListView() const { return list_; }
  TAddressListModel* ListModel() const { return model_; }
  TAddressCompleter* Completer() const { return completer_; }
  QPlainTextEdit* Box(TRecipientBox box) const { return boxes_[box]; }
  QPushButton* CopyButton(TRecipientBox box) const { return copy_[box]; }

  // Hooks: the main window's debug mode; the system "open" action; the folder holding the book.
  std::function<bool()> DebugMode;
  std::function<bool(const std::string& path)> OpenWithShell;
  std::string DataFolderPath;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  void BuildBoxes(QVBoxLayout* column);
  void BuildPanel();
  void BuildMenu();
  void LoadBook();
  void ApplyBookState();
  void UpdateCopyButtons();
  std::vector<int> SelectedRows() const;
  void TranslateBoxes(int source);
  void OpenBookFile(bool csv);
  bool SearchKey(int key);
  bool ListKey(int key);

  TAddressBook book_;
  TAddressSearchIndex index_;  // of book_, rebuilt at each load
  std::array<QPlainTextEdit*, 3> boxes_{};
  std::array<QPushButton*, 3> copy_{};
  QGroupBox* panel_ = nullptr;
  QLineEdit* search_ = nullptr;
  QCheckBox* allText_ = nullptr;
  QComboBox* group_ = nullptr;
  QCheckBox* recursive_ = nullptr;
  QListView* list_ = nullptr;
  TAddressListModel* model_ = nullptr;
  TAddressCompleter* completer_ = nullptr;
  QMenu* menu_ = nullptr;
  TAddressMenuActions actions_;
  int popupSource_ = -1;  // box the menu was opened on, -1 for the list
};

// Opens the address window with the title and the three lists (trimmed, one
// entry a line). OK: each list takes the non-empty lines of its box and the
// result is true; Cancel leaves the lists alone.
bool EditRecipients(TWindowServices& services, QWidget* parent, const std::string& title, std::vector<std::string>& to,
                    std::vector<std::string>& cc, std::vector<std::string>& bcc, bool debugMode = false);

}  // namespace brevilo
