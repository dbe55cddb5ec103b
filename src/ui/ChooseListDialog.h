// The list dialog behind ChooseFromList and ChooseBlocks: a caption, an
// optional prompt, a list of items (each a quoted comma list drawn one part a
// line), OK and an optional cancel button.
#pragma once
#include <QDialog>
#include <vector>

#include "mail/UserDialogs.h"

class QListWidget;
class QPushButton;

namespace brevilo {

class TChooseListDialog : public QDialog {
  Q_OBJECT
 public:
  TChooseListDialog(QWidget* parent, const TChooseListRequest& request);
  // Indexes of the selected items in list order.
  std::vector<int> Chosen() const;
  QListWidget* List() const { return list_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  QListWidget* list_;
  QPushButton* ok_;
};

// What an item shows: its parts one a line; in preset mode the value of its
// "DispName" line, or its parts and "(*no dispname)" when it has none.
QString ChooseListItemText(const std::string& item, bool presetMode);

}  // namespace brevilo
