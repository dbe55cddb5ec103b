// Draws message rows: bold unread, red high priority with its state mark,
// multipart icons, the to-do frame and the delivery-delay colours.
#pragma once
#include <QStyledItemDelegate>
#include <functional>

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
