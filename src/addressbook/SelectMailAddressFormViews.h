// The pieces of the address window's right half: the result list's model and
// row drawing, the group selector drawn as a tree, and the search completion
// that folds case, kana type and width like the search itself.
#pragma once
#include <QCompleter>
#include <QStyledItemDelegate>
#include <QAbstractListModel>
#include <string>
#include <vector>

#include "addressbook/AddressBook.h"
#include "ui/ItemDataRoles.h"

class QComboBox;
class QStringListModel;

namespace brevilo {

class TAddressListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void SetHits(std::vector<TAddressHit> hits);
  const TAddressHit& Hit(int row) const { return hits_[static_cast<size_t>(row)]; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<TAddressHit> hits_;
};

// Result rows: the row text, highlight colours when selected, a focus frame.
class TAddressListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Group items: the marker as tree lines, one square cell per character, then
// the last part of the group path.
class TGroupTreeDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Fills the selector with the group list and selects its first item.
void FillGroupSelector(QComboBox& selector, const std::vector<std::string>& groupList);
// The group of the selected item ("" for none).
std::string SelectedGroup(const QComboBox& selector);

// Completion of the last word of the search text from the names and addresses
// of the book; candidates contain the word with case, kana type and width ignored.
class TAddressCompleter : public QCompleter {
  Q_OBJECT
 public:
  explicit TAddressCompleter(QObject* parent = nullptr);
  void SetCandidates(std::vector<std::string> candidates);
  // Offers the candidates for the text typed so far (called as the user types).
  void Update(const QString& text);
  QString pathFromIndex(const QModelIndex& index) const override;

 private:
  std::vector<QString> candidates_;
  std::vector<std::u16string> folded_;
  QStringListModel* model_;
  QString head_;  // the words before the one being completed
};

}  // namespace brevilo
