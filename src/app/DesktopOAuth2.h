// The desktop program's keyring and browser for OAuth2 sign-in.
#pragma once

namespace brevilo {

// Installs the Secret Service keyring and a browser that opens pages through
// QDesktopServices on the UI thread (workers ask from their own threads).
void InstallDesktopOAuth2();

}  // namespace brevilo
