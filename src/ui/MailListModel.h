// The message list as an owner-data model over a list of view items: rows are
// produced on demand and a row's header is read the first time it is asked for.
#pragma once
#include <QAbstractTableModel>
#include <functional>
#include <vector>

#include "mail/ViewItem.h"
#include "store/MailStoreObserver.h"
#include "ui/ItemDataRoles.h"

namespace brevilo {

class TMailListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { ColSubject, ColFrom, ColTo, ColDateTime, ColSize, ColMemo, ColCount };

  // items: the list shown (not owned). loadRow: reads a row's header on demand.
  TMailListModel(const std::vector<TViewItem*>* items, std::function<void(size_t row)> loadRow,
                 QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  // The list changed as a whole (selection, sort, load).
  void Reset();
  // Repaint every row (marks changed); a list that changed size is reset.
  void RefreshRows();
  // Rows were added at the end of the list (a large folder's items are made
  // after its first rows show): views learn of them, keeping their place.
  void SyncAppendedRows();
  // One row was put into the list at row (it holds it already), or changed.
  void RowInserted(int row);
  void RowChanged(int row);
  TViewItem* ItemAt(int row) const;

  // Column texts of an item, as the list shows them.
  static QString ColumnText(const TViewItem& item, int column);
  static const char* ColumnCaption(int column);

 private:
  const std::vector<TViewItem*>* items_;
  std::function<void(size_t)> loadRow_;
  // The row count the views were told of; the list may have grown since.
  int rows_ = 0;
};

// Turns the store's news of single items into row insertions of the model
// over ShownItems, instead of a reset.
class TMailListStoreLink : public IMailStoreObserver {
 public:
  explicit TMailListStoreLink(TMailListModel& model) : model_(model) {}
  void ItemAdded(TViewItem*, size_t, std::optional<size_t> row) override {
    if (row) model_.RowInserted(static_cast<int>(*row));
  }
  void ItemChanged(TViewItem*, std::optional<size_t> row) override {
    if (row) model_.RowChanged(static_cast<int>(*row));
  }
  void ItemsRemoved(const std::vector<TViewItem*>&) override {}  // the window resets after removing

 private:
  TMailListModel& model_;
};

// MIME type of dragged message rows: file names without folder, one per line.
inline constexpr const char* kMessageNamesMimeType = "application/x-brevilo-message-names";

}  // namespace brevilo
