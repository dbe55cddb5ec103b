/*
 * Loads Qt's own Japanese translation from Qt's translations folder and installs it on the running
 * application, which then owns the translator.
 */
#include "ui/QtJapanese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace brevilo {

bool LoadQtJapanese() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // A translator that failed to load is freed here, because nothing else would delete it.
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace brevilo
