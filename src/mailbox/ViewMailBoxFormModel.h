// Rows of the server mailbox window: an owner-data model over the mailbox's
// rows, drawn by the main list's delegate (same item role).
#pragma once
#include <QAbstractTableModel>

#include "transport/MailboxController.h"

namespace brevilo {

class TServerListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { ColSubject, ColFrom, ColTo, ColDateTime, ColSize, ColStatus, ColCount };

  explicit TServerListModel(const TMailboxController& box, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The item list changed as a whole (new listing, deletions).
  void Reset();
  // One row's fields changed.
  void RowChanged(long row);
  void RefreshRows();

  static QString ColumnText(const TViewItem_Header& item, int column);

 private:
  const TMailboxController& box_;
};

}  // namespace brevilo
