/*
 * Implements the right half's views. TAddressListModel holds the current search hits and exposes
 * each as formatted row text, raw display text and book index; the two delegates paint result rows
 * and group items themselves. FillGroupSelector stores each raw group item under GroupItemRole,
 * which both the tree delegate and SelectedGroup read back. TAddressCompleter folds every
 * candidate once when the book loads and, as the user types, offers the candidates containing the
 * folded last word.
 */
#include "addressbook/SelectMailAddressFormViews.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStringListModel>

#include "addressbook/RecipientBoxes.h"
#include "ui/QtUserDialogs.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {

void TAddressListModel::SetHits(std::vector<TAddressHit> hits) {
  // The reset brackets the swap so views drop their old indices; its modelReset signal also
  // refreshes the form's copy buttons.
  beginResetModel();
  hits_ = std::move(hits);
  endResetModel();
}

int TAddressListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(hits_.size());
}

QVariant TAddressListModel::data(const QModelIndex& index, int role) const {
  // Rows past the hit count give an empty value.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TAddressHit& hit = Hit(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      // The tooltip repeats the row text, so a row elided in the list can still be read whole.
      return Q(AddressRowText(hit.Display));
    case AddressDisplayRole:
      return Q(hit.Display);
    case AddressEntryRole:
      return hit.Index;
    default:
      return {};
  }
}

void TAddressListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = option.palette;
  const QRect r = option.rect;
  p->save();
  p->fillRect(r, selected ? pal.highlight() : pal.base());
  p->setFont(option.font);
  p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
  // 4 pixels of padding each side; the text is cut to one line with an ellipsis at the right.
  const QRect textRect = r.adjusted(4, 0, -4, 0);
  const QString text = index.data(Qt::DisplayRole).toString();
  p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
  // The focused row gets a dotted frame in the current text colour.
  if (option.state & QStyle::State_HasFocus) {
    p->setPen(QPen(selected ? pal.highlightedText().color() : pal.text().color(), 1, Qt::DotLine));
    p->drawRect(r.adjusted(0, 0, -1, -1));
  }
  p->restore();
}

namespace {

// Marker and path of a group list item ("（指定無し）" has neither).
void SplitGroupItem(const QString& item, QString& marker, QString& path) {
  // An item is "marker path", split at the first space; the no-group item, or an item without a
  // space, is all path with no marker.
  const int space = item.indexOf(' ');
  if (item == Q(kNoGroupItem) || space < 0) {
    marker.clear();
    path = item;
    return;
  }
  marker = item.left(space);
  path = item.mid(space + 1);
}

// One cell of the tree lines. The last cell is the item's own branch; the
// cells before it carry an ancestor's line down while that ancestor has a later sibling.
void DrawTreeCell(QPainter* p, const QRect& cell, QChar mark, bool own) {
  // The own cell draws a vertical from the top to the middle, or to the bottom when its mark is
  // '+', then a horizontal to the right edge; other cells draw a full vertical only for '+'.
  const int x = cell.center().x(), y = cell.center().y();
  if (own) {
    p->drawLine(x, cell.top(), x, mark == '+' ? cell.bottom() : y);
    p->drawLine(x, y, cell.right(), y);
  } else if (mark == '+') {
    p->drawLine(x, cell.top(), x, cell.bottom());
  }
}

}  // namespace

void TGroupTreeDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QString marker, path;
  SplitGroupItem(index.data(GroupItemRole).toString(), marker, path);
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = option.palette;
  const QRect r = option.rect;
  p->save();
  p->fillRect(r, selected ? pal.highlight() : pal.base());
  // Each marker character takes a square cell as tall as the row.
  const int cellSize = r.height();
  p->setPen(QPen(QColor(192, 192, 192), 1));  // silver
  for (int i = 0; i < marker.size(); ++i)
    DrawTreeCell(p, QRect(r.left() + 2 + i * cellSize, r.top(), cellSize, cellSize), marker[i], i + 1 == marker.size());
  // Only the last segment of the path is drawn; without a '/' lastIndexOf gives -1 and the whole
  // path is kept.
  const QString last = path.mid(path.lastIndexOf('/') + 1);
  const QRect textRect = r.adjusted(4 + static_cast<int>(marker.size()) * cellSize, 0, -2, 0);
  p->setFont(option.font);
  p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
  p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              option.fontMetrics.elidedText(last, Qt::ElideRight, textRect.width()));
  p->restore();
}

QSize TGroupTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QString marker, path;
  SplitGroupItem(index.data(GroupItemRole).toString(), marker, path);
  // Width is 8 pixels of padding, one cell per marker character, then the text; height is the font
  // height plus 4.
  const int h = option.fontMetrics.height() + 4;
  const QString last = path.mid(path.lastIndexOf('/') + 1);
  return {8 + static_cast<int>(marker.size()) * h + option.fontMetrics.horizontalAdvance(last), h};
}

void FillGroupSelector(QComboBox& selector, const std::vector<std::string>& groupList) {
  // Signals are blocked so refilling does not fire currentIndexChanged, which the form connects to
  // Search.
  QSignalBlocker block(&selector);
  selector.clear();
  for (const auto& item : groupList) {
    QString marker, path;
    SplitGroupItem(Q(item), marker, path);
    selector.addItem(path);  // the closed selector shows the whole path
    selector.setItemData(selector.count() - 1, Q(item), GroupItemRole);
  }
  // An empty group list still leaves the no-group item, so the selector is never empty.
  if (selector.count() == 0) {
    selector.addItem(Q(kNoGroupItem));
    selector.setItemData(0, Q(kNoGroupItem), GroupItemRole);
  }
  selector.setCurrentIndex(0);
}

std::string SelectedGroup(const QComboBox& selector) {
  // Reads the raw item stored under GroupItemRole, not the displayed path.
  return GroupOfListItem(S(selector.currentData(GroupItemRole).toString()));
}

TAddressCompleter::TAddressCompleter(QObject* parent) : QCompleter(parent), model_(new QStringListModel(this)) {
  setModel(model_);
  // The popup shows the model unfiltered; Update does all the filtering.
  setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  setMaxVisibleItems(12);
}

void TAddressCompleter::SetCandidates(std::vector<std::string> candidates) {
  candidates_.clear();
  folded_.clear();
  for (const auto& c : candidates) {
    candidates_.push_back(Q(c));
    // Each candidate is folded once here, so Update has only to fold the typed word.
    folded_.push_back(FoldText(Utf8ToUtf16(c), CompareIgnoreAll));
  }
  // Nothing is offered until the user types.
  model_->setStringList({});
}

void TAddressCompleter::Update(const QString& text) {
  // Only the word being typed is completed; the words before it stay.
  const int space = static_cast<int>(text.lastIndexOf(QRegularExpression(QStringLiteral("[ \u3000]"))));
  head_ = text.left(space + 1);
  const QString word = text.mid(space + 1);
  QStringList offers;
  if (!word.isEmpty()) {
    const std::u16string key = FoldText(word.toStdU16String(), CompareIgnoreAll);
    constexpr qsizetype kMaxOffers = 50;
    // At most 50 offers; a candidate equal to the word itself is not offered.
    for (size_t i = 0; i < folded_.size() && offers.size() < kMaxOffers; ++i)
      if (folded_[i].find(key) != std::u16string::npos && candidates_[i] != word) offers << candidates_[i];
  }
  model_->setStringList(offers);
  if (offers.isEmpty()) {
    // Hides a popup left open from earlier typing when nothing matches.
    if (popup()) popup()->hide();
    return;
  }
  complete();
}

QString TAddressCompleter::pathFromIndex(const QModelIndex& index) const {
  // Prefixing the kept words means an accepted completion replaces only the last word.
  return head_ + index.data(Qt::DisplayRole).toString();
}

}  // namespace brevilo
