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

// Asks through the program's dialogs (scripted in tests).
bool PictureConfirm(QWidget* parent, const std::string& title, TPicture picture, long long count,
                    const std::string& text, bool cancelIsDefault);

// The picture with its badge, also used by the dialog.
QPixmap DrawConfirmPicture(TPicture picture, long long count);

}  // namespace brevilo
