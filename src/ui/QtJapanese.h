// Qt's own texts (standard buttons, file dialogs, context menus) in Japanese,
// like the rest of the program, whatever the desktop's language.
#pragma once

namespace brevilo {

// Installs Qt's Japanese translation (qtbase_ja) on the running application.
// False when it is not installed (Debian package qt6-translations-l10n).
bool LoadQtJapanese();

}  // namespace brevilo
