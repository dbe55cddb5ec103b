// The confirmation with a picture of the operation (copy, move, delete) and
// the number of messages drawn as a badge over it.
#pragma once
#include <QDialog>

#include "mail/UserDialogs.h"

namespace brevilo {

class TPictureConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  TPictureConfirmDialog(QWidget* parent, const TPictureConfirmRequest& request);
};

// The picture with its badge, also used by the dialog.
QPixmap DrawConfirmPicture(TPicture picture, long long count);

}  // namespace brevilo
