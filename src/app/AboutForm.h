// The about box: program name, version, licence and the versions of the
// libraries the program runs with.
#pragma once
#include <QDialog>
#include <string>

namespace brevilo {

// The program's version (set by the build).
std::string ProgramVersion();
// "Qt x.y.z", "OpenSSL ...", "zlib x.y.z" as loaded at run time, one a line.
std::string RuntimeLibraryVersions();

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* parent = nullptr);
};

}  // namespace brevilo
