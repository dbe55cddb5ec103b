// How a worker of an account signs in with OAuth2, from the account's settings.
#pragma once
#include "transport/OAuthLogin.h"

namespace brevilo {

class TEMailAccount;

// The login for receiving (sending false) or sending; disabled when the
// account's login choice for that side is not OAuth2. withBrowser false: a
// sign-in that needs the browser fails instead (background work).
TOAuthLogin AccountOAuthLogin(const TEMailAccount& account, bool sending, bool withBrowser = true);

}  // namespace brevilo
