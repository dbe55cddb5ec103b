/*
 * Presents a vector of view items owned elsewhere as a six-column table. Its row count is rows_,
 * the count the views were last told, not the vector's size. data asks loadRow_ to read a row that
 * is not loaded yet before building its text. The sync methods compare rows_ with the vector to
 * choose between inserting rows, signalling changes and a full reset. Dragged rows carry their
 * file names joined by LF.
 */
#include "ui/MailListModel.h"

#include <QMimeData>

#include "ui/QtUserDialogs.h"
#include "store/MailStore.h"

namespace brevilo {

TMailListModel::TMailListModel(const std::vector<TViewItem*>* items, std::function<void(size_t)> loadRow,
                               QObject* parent)
    : QAbstractTableModel(parent), items_(items), loadRow_(std::move(loadRow)), rows_(static_cast<int>(items->size())) {}

int TMailListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TMailListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount; }

const char* TMailListModel::ColumnCaption(int column) {
  static const char* captions[] = {"Subject", "From", "To", "DateTime", "Size", "Memo"};
  return column >= 0 && column < ColCount ? captions[column] : "";
}

QString TMailListModel::ColumnText(const TViewItem& item, int column) {
  if (item.LoadState == 0) {
    // Not readable yet: the row shows its bare file name.
    return column == ColSubject ? Q(TMailStore::NameOf(item)) : QString();
  }
  switch (column) {
    case ColSubject: return Q(item.Subject);
    case ColFrom: return Q(item.FromAddresses());
    case ColTo: return Q(item.ToAddresses());
    case ColDateTime: return Q(FormatDateTime(item.DeliveredDate));
    case ColSize: return Q(FormatGrouped(static_cast<double>(item.FileSize), 0));
    case ColMemo: return Q(item.Memo);
  }
  return {};
}

TViewItem* TMailListModel::ItemAt(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= items_->size()) return nullptr;
  return (*items_)[static_cast<size_t>(row)];
}

QVariant TMailListModel::data(const QModelIndex& index, int role) const {
  TViewItem* item = ItemAt(index.row());
  if (!item) return {};
  // Any role triggers the load, so the first paint of a row reads its header; a row whose load
  // leaves LoadState at 0 still shows its file name.
  if (item->LoadState == 0 && loadRow_) loadRow_(static_cast<size_t>(index.row()));
  switch (role) {
    case Qt::DisplayRole: return ColumnText(*item, index.column());
    case Qt::TextAlignmentRole:
      return index.column() == ColSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                       : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case MailItemRole: return QVariant::fromValue(static_cast<void*>(item));
  }
  return {};
}

QVariant TMailListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return QString(ColumnCaption(section));
  return {};
}

Qt::ItemFlags TMailListModel::flags(const QModelIndex& index) const {
  return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
}

QStringList TMailListModel::mimeTypes() const { return {kMessageNamesMimeType}; }

QMimeData* TMailListModel::mimeData(const QModelIndexList& indexes) const {
  QStringList names;
  QList<int> rows;
  // A selection gives one index per cell: two rows of six columns are twelve indexes, reduced here
  // to two rows in the order first seen.
  for (const QModelIndex& i : indexes)
    if (!rows.contains(i.row())) rows << i.row();
  for (int row : rows)
    if (TViewItem* item = ItemAt(row)) names << Q(std::string(TMailStore::NameOf(*item)));
  auto* mime = new QMimeData;
  mime->setData(kMessageNamesMimeType, names.join('\n').toUtf8());
  return mime;
}

void TMailListModel::Reset() {
  beginResetModel();
  rows_ = static_cast<int>(items_->size());
  endResetModel();
}

void TMailListModel::RefreshRows() {
  // dataChanged cannot tell views of new or lost rows, so a size change needs a reset.
  if (rows_ != static_cast<int>(items_->size())) {
    Reset();
    return;
  }
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, ColCount - 1));
}

void TMailListModel::SyncAppendedRows() {
  const int now = static_cast<int>(items_->size());
  if (now < rows_) {
    Reset();
  } else if (now > rows_) {
    // Example: rows_ 100 and 250 items insert rows 100 to 249 without a reset, so views keep their
    // place.
    beginInsertRows({}, rows_, now - 1);
    rows_ = now;
    endInsertRows();
  }
}

void TMailListModel::RowInserted(int row) {
  // The list grew by more than this row (a listing slice not shown yet): start over.
  if (rows_ + 1 != static_cast<int>(items_->size())) {
    Reset();
    return;
  }
  // Example: rows_ 10 and 11 items insert the row; 12 items would have reset instead.
  beginInsertRows({}, row, row);
  ++rows_;
  endInsertRows();
}

void TMailListModel::RowChanged(int row) {
  // Rows at or past rows_ are not yet known to views and get no signal.
  if (row < rows_) emit dataChanged(index(row, 0), index(row, ColCount - 1));
}

}  // namespace brevilo
