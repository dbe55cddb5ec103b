/*
 * Builds a yes/no confirmation whose left side is a 96 by 72 picture of the operation, with the
 * message count in a red badge. DrawConfirmPicture paints the picture. The dialog places it beside
 * the text and makes the button named by the request the default.
 */
#include "ui/PictureConfirm.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/QtUserDialogs.h"
#include "store/MailStore.h"

namespace brevilo {

QPixmap DrawConfirmPicture(TPicture picture, long long count) {
  QPixmap pixmap(96, 72);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // An envelope: an outlined rectangle with two flap lines from its top corners to its centre.
  auto envelope = [&p](QRectF r, QColor fill) {
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(fill);
    p.drawRect(r);
    p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y()));
    p.drawLine(r.topRight(), QPointF(r.center().x(), r.center().y()));
  };
  // Copy draws two overlapping envelopes, Move one envelope and an arrow to the right, and Delete
  // one envelope and a red cross.
  switch (picture) {
    case TPicture::Copy:
      envelope(QRectF(6, 14, 40, 28), QColor(250, 250, 235));
      envelope(QRectF(40, 30, 40, 28), QColor(235, 245, 255));
      break;
    case TPicture::Move: {
      envelope(QRectF(6, 22, 40, 28), QColor(235, 245, 255));
      p.setPen(QPen(QColor(0, 120, 200), 4));
      p.drawLine(QPointF(52, 36), QPointF(84, 36));
      p.drawLine(QPointF(74, 26), QPointF(84, 36));
      p.drawLine(QPointF(74, 46), QPointF(84, 36));
      break;
    }
    case TPicture::Delete:
      envelope(QRectF(10, 20, 44, 30), QColor(255, 240, 240));
      p.setPen(QPen(QColor(210, 0, 0), 5));
      p.drawLine(QPointF(60, 20), QPointF(86, 50));
      p.drawLine(QPointF(86, 20), QPointF(60, 50));
      break;
  }
  // The count as a badge in the upper right corner.
  const QString badge = Q(FormatGrouped(static_cast<double>(count), 0));
  QFont f = p.font();
  f.setBold(true);
  p.setFont(f);
  // The badge is at least 22 pixels wide and otherwise its text plus 5 pixels each side. Its right
  // edge sits at x 95, and radius 10 on height 20 gives it round ends.
  const int w = std::max(22, QFontMetrics(f).horizontalAdvance(badge) + 10);
  QRectF b(96 - w - 1, 1, w, 20);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 40, 40));
  p.drawRoundedRect(b, 10, 10);
  p.setPen(Qt::white);
  p.drawText(b, Qt::AlignCenter, badge);
  return pixmap;
}

TPictureConfirmDialog::TPictureConfirmDialog(QWidget* parent, const TPictureConfirmRequest& r) : QDialog(parent) {
  setObjectName("PictureConfirmForm");
  setWindowTitle(Q(r.title));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(DrawConfirmPicture(r.picture, r.count));
  auto* text = new QLabel(Q(r.text), this);
  row->addWidget(picture);
  row->addWidget(text, 1);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(this);
  // The same words as every other question of the program.
  auto* ok = buttons->addButton("はい(&Y)", QDialogButtonBox::AcceptRole);
  auto* cancel = buttons->addButton("いいえ(&N)", QDialogButtonBox::RejectRole);
  (r.cancelIsDefault ? cancel : ok)->setDefault(true);
  (r.cancelIsDefault ? cancel : ok)->setFocus();
  layout->addWidget(buttons);
  // accept and reject end exec with Accepted for the yes button and Rejected for the no button or
  // for closing.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

}  // namespace brevilo
