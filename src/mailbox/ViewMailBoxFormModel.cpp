/*
 * Presents the mailbox controller's rows as a flat six-column Qt table, reading every cell from
 * the controller on demand instead of copying items. Views ask data() for cell text, alignment, or
 * the raw item pointer under MailItemRole. The owner calls Reset, RowChanged or RefreshRows after
 * the controller's rows change so that views read them again.
 */
#include "mailbox/ViewMailBoxFormModel.h"

#include "ui/MailListModel.h"
#include "ui/QtUserDialogs.h"
#include "store/MailStore.h"

namespace brevilo {

TServerListModel::TServerListModel(const TMailboxController& box, QObject* parent)
    : QAbstractTableModel(parent), box_(box) {}

int TServerListModel::rowCount(const QModelIndex& parent) const {
  // Flat table: only the invisible root has children, so any valid parent yields no rows.
  return parent.isValid() ? 0 : static_cast<int>(box_.Rows().size());
}

int TServerListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount; }

QString TServerListModel::ColumnText(const TViewItem_Header& item, int column) {
  switch (column) {
    case ColSubject: return Q(item.Subject);
    case ColFrom: return Q(item.FromAddresses());
    case ColTo: return Q(item.ToAddresses());
    // A SentDate of 0 means there is no date and gives an empty cell.
    case ColDateTime: return item.SentDate == 0 ? QString() : Q(FormatDateTime(item.SentDate));
    case ColSize: return Q(FormatGrouped(static_cast<double>(item.FileSize), 0));
    case ColStatus: return Q(item.Status);
  }
  return {};
}

QVariant TServerListModel::data(const QModelIndex& index, int role) const {
  // At() can return null for a row the controller no longer has; the view then gets an empty
  // variant for every role.
  TViewItem_Header* item = box_.At(index.row());
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole: return ColumnText(*item, index.column());
    case Qt::TextAlignmentRole:
      if (index.column() == ColSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      if (index.column() == ColStatus) return QVariant(Qt::AlignHCenter | Qt::AlignVCenter);
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    // The item is passed as an untyped pointer to its TViewItem base, the same role the main
    // list's delegate reads.
    case MailItemRole: return QVariant::fromValue(static_cast<void*>(static_cast<TViewItem*>(item)));
  }
  return {};
}

QVariant TServerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Indexed by TColumn, so this order must follow the enum's order.
  static const char* captions[] = {"Subject", "From", "To", "DateTime", "Size", "Status"};
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColCount)
    return QString(captions[section]);
  return {};
}

void TServerListModel::Reset() {
  // The rows live in the controller and have already changed, so an empty begin/end pair is enough
  // to make views drop their indexes and read everything again.
  beginResetModel();
  endResetModel();
}

void TServerListModel::RowChanged(long row) {
  // Out-of-range rows are ignored, so a stale row number emits nothing.
  if (row >= 0 && row < rowCount()) emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), ColCount - 1));
}

void TServerListModel::RefreshRows() {
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, ColCount - 1));
}

}  // namespace brevilo
