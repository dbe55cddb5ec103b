// The password step before connecting, with the desktop keyring: an OAuth2
// side needs none; an account that remembers its password finds it in the
// keyring before anyone is asked; a typed password is kept there when the
// account says so; a refused one is removed.
#pragma once
#include <memory>

#include "accounts/Keyring.h"

namespace brevilo {

class TEMailAccount;
class IUserDialogs;

// The keyring of this process; NoKeyring until main() installs one.
void InstallKeyring(std::shared_ptr<ISecretStore> store);
std::shared_ptr<ISecretStore> ProcessKeyring();

// The remembered password from the keyring into memory, without asking anyone
// (background work); true when the account now has one in memory.
bool LoadRememberedPassword(TEMailAccount& account);
// True when the side (receiving, or sending) can go on: no password needed,
// one in memory or in the keyring, or one typed in the dialog. False: cancelled.
bool EnsureAccountPassword(TEMailAccount& account, IUserDialogs& dialogs, bool sending);
// The server refused the password: cleared in memory and in the keyring.
void ForgetRefusedPassword(TEMailAccount& account);
// The account's file is deleted: every secret of it leaves the keyring.
void ForgetDeletedAccount(const TEMailAccount& account);

}  // namespace brevilo
