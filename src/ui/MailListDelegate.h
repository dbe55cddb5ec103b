// Draws message rows: bold unread, red high priority with its state mark,
// multipart icons, the to-do frame and the delivery-delay colours.
#pragma once
#include <QStyledItemDelegate>
#include <functional>

class QTableView;

namespace brevilo {

class TViewItem;

struct TRowLook {
  bool bold = false;
  bool red = false;        // high priority
  bool todo = false;       // red frame and red memo
  int kindIcon = 0;        // 0 none, 1 multipart/mixed, 3 other multipart (+1 when selected)
  bool stateMark = false;  // state image 1: high priority
};

// The look of a row, shared with the search and server mailbox lists.
TRowLook RowLookOf(const TViewItem& item, bool selected);

// Widens a column whose texts all have one form (a date, a grouped number) so
// that the widest such text fits in the list's font, bold rows included, and
// its header caption with the sort arrow fits too. sample: a text of that form
// (its digits are measured as the font's widest digit). Never narrows.
void FitColumnToSample(QTableView* list, int column, const QString& sample);
// The samples of the lists' fixed-form columns.
inline constexpr const char* kDateTimeSample = "0000/00/00 00:00:00";
inline constexpr const char* kSizeSample = "000,000,000";

class TMailListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // deliveryCheck: whether the DateTime column shows the delivery delay colours.
  explicit TMailListDelegate(std::function<bool()> deliveryCheck, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::function<bool()> deliveryCheck_;
};

}  // namespace brevilo
