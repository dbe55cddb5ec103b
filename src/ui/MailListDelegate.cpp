/*
 * Paints the message list's cells by hand. RowLookOf turns a view item into flags for bold, red,
 * to-do and the kind icon. paint then fills each cell, draws its part of the to-do frame, the
 * subject's mark and icon, the text in the row or delivery-delay colours, and the focus frame. The
 * item comes through MailItemRole, and the text and alignment through the model's display and
 * alignment roles. FitColumnToSample sizes fixed-form columns from a sample measured in the bold
 * font.
 */
#include "ui/MailListDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>
#include <algorithm>

#include "ui/MailListModel.h"
#include "mail/TextCompare.h"
#include "mail/ViewItem.h"

namespace brevilo {

TRowLook RowLookOf(const TViewItem& item, bool selected) {
  TRowLook look;
  look.bold = item.Unopened;
  // Rows with Priority below 3 are drawn red and carry the state mark in the subject column.
  look.red = item.Priority < 3;
  look.stateMark = look.red;
  look.todo = item.IsToDo();
  std::string type = AsciiLower(item.ContentType);
  // multipart/mixed gives icon 1 and any other multipart gives 3; each is one higher when the row
  // is selected, so DrawKindIcon can draw it white on the highlight.
  if (type.find("multipart/") != std::string::npos)
    look.kindIcon = (type.find("multipart/mixed") != std::string::npos ? 1 : 3) + (selected ? 1 : 0);
  return look;
}

namespace {
// Left and right inset of a cell's text (see paint).
constexpr int kTextInset = 4;
}  // namespace

void FitColumnToSample(QTableView* list, int column, const QString& sample) {
  QFont bold = list->font();
  bold.setBold(true);  // unread rows and long delivery delays are drawn bold
  const QFontMetrics metrics(bold);
  QChar widest = '0';
  for (char16_t d = u'1'; d <= u'9'; ++d)
    if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widest)) widest = QChar(d);
  QString text = sample;
  // Every digit becomes the widest digit, so the measure holds for any text of that form: if '8'
  // measured widest, "0000/00/00" is measured as "8888/88/88".
  for (QChar& c : text)
    if (c.isDigit()) c = widest;
  // A pixel of slack each side for rounding and the focus frame.
  int needed = metrics.horizontalAdvance(text) + 2 * kTextInset + 2;

  // The caption, with room for the sort arrow when the header shows one.
  needed = std::max(needed, list->horizontalHeader()->sectionSizeHint(column));
  // Only widens: a column the user made wider than needed keeps its width.
  if (list->columnWidth(column) < needed) list->setColumnWidth(column, needed);
}

TMailListDelegate::TMailListDelegate(std::function<bool()> deliveryCheck, QObject* parent)
    : QStyledItemDelegate(parent), deliveryCheck_(std::move(deliveryCheck)) {}

namespace {

QColor FromRgb(std::uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void DrawKindIcon(QPainter* p, const QRect& r, int kind) {
  // A paperclip for mixed (attachments), stacked sheets for other multiparts.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // Kinds 2 and 4 are the selected ones, drawn white; kinds up to 2 get the paperclip, the others
  // two offset rectangles.
  QColor c = (kind == 2 || kind == 4) ? QColor(255, 255, 255) : QColor(90, 90, 90);
  p->setPen(QPen(c, 1.4));
  QRect box(r.left() + 2, r.center().y() - 6, 10, 12);
  if (kind <= 2) {
    p->drawRoundedRect(box.adjusted(2, 0, -2, 0), 3, 3);
    p->drawLine(box.center().x(), box.top() + 3, box.center().x(), box.bottom() - 3);
  } else {
    p->drawRect(box.adjusted(0, 2, -3, 0));
    p->drawRect(box.adjusted(3, 0, 0, -2));
  }
  p->restore();
}

void DrawStateMark(QPainter* p, const QRect& r) {
  p->save();
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(220, 0, 0));
  QRect mark(r.left() + 1, r.center().y() - 5, 4, 10);
  p->drawRect(mark.adjusted(0, 0, 0, -3));
  p->drawRect(QRect(mark.left(), mark.bottom() - 1, 4, 2));
  p->restore();
}

}  // namespace

void TMailListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  auto* item = static_cast<TViewItem*>(index.data(MailItemRole).value<void*>());
  if (!item) return;
  const bool selected = option.state & QStyle::State_Selected;
  const TRowLook look = RowLookOf(*item, selected);
  const QPalette& pal = option.palette;
  const int column = index.column();
  const int lastColumn = index.model()->columnCount() - 1;
  QRect r = option.rect;

  p->save();
  p->fillRect(r, selected ? pal.highlight() : pal.base());

  QColor rowColor = selected ? pal.highlightedText().color() : pal.text().color();
  if (look.red) rowColor = selected ? QColor(Qt::yellow) : QColor(Qt::red);
  QFont font = option.font;
  font.setBold(look.bold);

  if (look.todo) {
    // A red frame two pixels wide, inset by one, around the whole row.
    QPen pen(Qt::red, 2);
    p->setPen(pen);
    const int top = r.top() + 2, bottom = r.bottom() - 1;
    // The frame is drawn per cell. Every cell draws the top and bottom lines, only the first
    // column draws the left edge and only the last draws the right edge, so together the cells
    // form one rectangle around the row.
    const int left = column == 0 ? r.left() + 2 : r.left();
    const int right = column == lastColumn ? r.right() - 1 : r.right();
    p->drawLine(left, top, right, top);
    p->drawLine(left, bottom, right, bottom);
    if (column == 0) p->drawLine(left, top, left, bottom);
    if (column == lastColumn) p->drawLine(right, top, right, bottom);
  }

  QRect textRect = r.adjusted(kTextInset, 0, -kTextInset, 0);
  if (column == TMailListModel::ColSubject) {
    if (look.stateMark) DrawStateMark(p, r);
    if (look.kindIcon) DrawKindIcon(p, r.adjusted(6, 0, 0, 0), look.kindIcon);
    // Subject text starts 24 pixels in, past the state mark (pixels 1 to 5) and the icon (pixels 8
    // to 18).
    textRect.setLeft(r.left() + 24);
  }

  QColor color = rowColor;
  // With delivery colours on, the date column drops the row's red and bold. It takes the item's
  // delay style only once its header is loaded and DeliveryDelayStyle reports one.
  if (column == TMailListModel::ColDateTime && deliveryCheck_ && deliveryCheck_()) {
    color = selected ? pal.highlightedText().color() : QColor(Qt::black);
    font.setBold(false);
    TFontStyle style;
    if (item->LoadState != 0 && item->DeliveryDelayStyle(style)) {
      color = FromRgb(style.Color);
      font.setBold(style.Bold);
      font.setUnderline(style.Underline);
    }
  } else if (column == TMailListModel::ColMemo && look.todo) {
    color = Qt::red;
  }

  p->setFont(font);
  p->setPen(color);
  const QString text = index.data(Qt::DisplayRole).toString();
  const auto align = static_cast<Qt::Alignment>(index.data(Qt::TextAlignmentRole).toInt());
  p->drawText(textRect, static_cast<int>(align) | Qt::TextSingleLine,
              QFontMetrics(font).elidedText(text, Qt::ElideNone, textRect.width()));

  // The dotted focus frame is drawn last so it lies over the fill and the to-do frame.
  if ((option.state & QStyle::State_HasFocus)) {
    p->setPen(QPen(pal.text().color(), 1, Qt::DotLine));
    p->drawRect(r.adjusted(0, 0, -1, -1));
  }
  p->restore();
}

}  // namespace brevilo
