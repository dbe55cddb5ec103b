// The message list as an owner-data model over a list of view items: rows are
// produced on demand and a row's header is read the first time it is asked for.
#pragma once
#include <QAbstractTableModel>
#include <functional>
#include <vector>

#include "mail/ViewItem.h"
#include "app/ItemDataRoles.h"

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

// MIME type of dragged message rows: file names without folder, one per line.
inline constexpr const char* kMessageNamesMimeType = "application/x-brevilo-message-names";

}  // namespace brevilo
