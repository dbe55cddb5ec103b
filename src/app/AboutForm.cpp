/*
 * Builds the about dialog from fixed texts plus version strings read at run time. ProgramVersion
 * returns the build's version constant, and RuntimeLibraryVersions asks Qt, OpenSSL and zlib for
 * the versions actually loaded. The dialog stacks an icon-and-title row, a wrapped licence text,
 * the selectable library list and an OK button that accepts the dialog.
 */
#include "app/AboutForm.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "accounts/EMailAccount.h"
#include "ui/QtUserDialogs.h"

namespace brevilo {
namespace {

constexpr const char* kLicence =
    "ライセンス: GNU General Public License バージョン 3 以降 (GPL-3.0-or-later)\n"
    "このプログラムはフリーソフトウェアです。無保証です。詳しくは同梱の LICENSE "
    "(/usr/share/common-licenses/GPL-3) をご覧ください。";

}  // namespace

std::string ProgramVersion() { return kProgramVersion; }

std::string RuntimeLibraryVersions() {
  // Each part comes from the loaded library's own call, not from the headers compiled against. The
  // three parts are joined with "\n".
  return std::string("Qt ") + qVersion() + "\n" + OpenSSL_version(OPENSSL_VERSION) + "\n" + "zlib " + zlibVersion();
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutForm");
  setWindowTitle("このソフトウェアについて");
  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setObjectName("Image_Icon");
  // Without an application window icon the style's standard information icon is shown, so the
  // label never holds an empty pixmap.
  const QIcon appIcon = QApplication::windowIcon().isNull()
                            ? QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation)
                            : QApplication::windowIcon();
  icon->setPixmap(appIcon.pixmap(64, 64));
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* title = new QLabel(this);
  title->setObjectName("Label_Program");
  title->setText("<b style='font-size:16pt'>Brevilo</b><br>Version " + Q(kProgramVersion) +
                 "<br><br>ファイルで管理する日本語のメールクライアント");
  head->addWidget(title, 1);
  layout->addLayout(head);
  auto* licence = new QLabel(kLicence, this);
  licence->setObjectName("Label_Licence");
  licence->setWordWrap(true);
  layout->addWidget(licence);
  auto* libraries = new QLabel("実行時のライブラリ:\n" + Q(RuntimeLibraryVersions()), this);
  libraries->setObjectName("Label_Libraries");
  // Mouse selection lets the version lines be copied.
  libraries->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(libraries);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("Button_OK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  setMinimumWidth(380);
}

}  // namespace brevilo
