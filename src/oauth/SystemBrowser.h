// Opening the sign-in page from a front end without Qt: xdg-open with an
// argument list, only when there is a display to show it on.
#pragma once
#include <memory>

#include "oauth/AccountTokens.h"

namespace brevilo {

// Null when neither DISPLAY nor WAYLAND_DISPLAY is set.
std::shared_ptr<IBrowser> XdgOpenBrowser();
// What to do instead, for a front end without a display.
inline constexpr const char* kNoDisplaySignInHint =
    "この環境には表示がないため、ブラウザでサインインできません。表示のある端末で brevilo を起動して"
    "このアカウントで一度受信するか、brevilo-cli fetch --account (アカウントのファイル) --list を実行して"
    "サインインしてください。以後はキーリングに保存したトークンを使います。";

// The keyring and the browser of a command-line front end.
void InstallCommandLineOAuth2();

}  // namespace brevilo
