// IMAP4 workers over TLS: folder list, header listing of one folder,
// deletion and download of messages picked by UID. Replies are read with
// their literals counted, so message text can never end a reply early.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "transport/MailThread.h"
#include "transport/OAuthLogin.h"

namespace brevilo {

// Modified UTF-7 mailbox name (RFC 3501 5.1.3) to UTF-8, for display.
std::string DecodeMailboxName(std::string_view name);

class TImap4Thread : public TSSLThread {
 public:
  TImap4Thread();

  bool CheckOnly = false;
  std::string User;
  std::string Password;
  TOAuthLogin OAuth;  // sign in with a token instead of Password
  std::string TagPrefix;  // four lowercase letters and "."
  int TagCount = 0;
  std::vector<std::string> FRecv;  // lines of the last response
  std::string FLiteral;            // bytes of the first literal of the last response

  std::string NextTag();
  // Runs one command and waits for its tagged reply (tag empty: for the first
  // complete line). ok when the tagged status is OK. shown replaces the
  // command in the texts (for lines that carry secrets).
  // reportError false keeps a refusal out of ErrorLog (a login attempt that
  // another mechanism may still make good).
  bool ImapCommand(const std::string& command, std::vector<std::string>& target, bool logIt,
                   const std::string& tag, const std::string& shown = "", bool reportError = true);

 protected:
  bool RunProtocol() override;
  bool CheckInputs() override;
  virtual bool DoCommands() = 0;
  // LIST "" "*" into FRecv, firing the given event.
  bool ListFolders(const TThreadEvent& onFolderList);
  // SELECT of Folder (or INBOX); texts as the tasks need.
  bool SelectFolder(const std::string& folder, std::string& command);
  // After SelectFolder: false (and the run failed) when expected is set and
  // the folder's UIDVALIDITY is another, so listed UIDs name other messages.
  bool SameUidValidity(const std::string& expected);
  static std::string QuoteMailbox(const std::string& folder);
  enum class TUidRunEnd { Done, Refused, Stopped };
  // Sends "TAG UID <verb> <uid><args>" for each UID in order (status "i/n: shown"),
  // sets index and fires onEach after every accepted one (beforeEach, when
  // given, runs first on this thread); after a stop request it ends there,
  // logging stopLog + "i/n". Refused: the server said no.
  TUidRunEnd RunPerUid(const std::vector<std::string>& uids, const std::string& verb, const std::string& args,
                       const std::string& shown, bool logIt, int& index, const TThreadEvent& onEach,
                       const std::string& stopLog, const TThreadEvent* beforeEach = nullptr);

 private:
  // 0 ok, -1 failed; literal receives the first literal's bytes.
  int ImapExchange(const std::string& command, const std::string& tag, std::string& reply, std::string* literal);
  // CAPABILITY into one text; false when refused.
  bool AskCapabilities(std::string& capabilities);
  // STARTTLS (RFC 3501 6.2.1), the switch to TLS and CAPABILITY again.
  bool NegotiateStartTls(std::string& capabilities);
  // The mechanisms in their order, then LOGIN; texts and event of a refused login.
  bool LogIn(const std::string& capabilities);
  bool TryAuthenticate(const std::string& mechanism, const std::string& tag, std::vector<std::string>& lines);
  bool TryLogin(const std::string& tag, std::vector<std::string>& lines);
  bool LogInOAuth(const std::string& capabilities);  // in OAuthLogin.cpp
};

class TImap4FolderListThread : public TImap4Thread {
 public:
  TThreadEvent OnFolderList;

 protected:
  bool DoCommands() override;
  void ClearOwnEvents() override { OnFolderList = nullptr; }
};

// The UIDVALIDITY a SELECT response names; "" when it names none.
std::string UidValidityOf(const std::vector<std::string>& selectResponse);

class TImap4HeaderThread : public TImap4Thread {
 public:
  std::string Folder;
  std::string UidValidity;  // of the selected folder, set before OnUidList
  std::vector<std::string> UidList;
  TThreadEvent OnFolderList;
  TThreadEvent OnUidList;
  int Index = -1;
  TThreadEvent OnHeader;

 protected:
  bool DoCommands() override;
  bool CheckInputs() override;
  void ClearOwnEvents() override { OnFolderList = OnUidList = OnHeader = nullptr; }
};

class TImap4DeleteThread : public TImap4Thread {
 public:
  std::string Folder;
  std::string ExpectedUidValidity;  // when set, a folder whose UIDVALIDITY differs is left alone
  std::vector<std::string> UidList;
  int Index = -1;
  TThreadEvent OnDeleted;

 protected:
  bool DoCommands() override;
  bool CheckInputs() override;
  void ClearOwnEvents() override { OnDeleted = nullptr; }
};

class TImap4EmlThread : public TImap4Thread {
 public:
  std::string Folder;
  std::string ExpectedUidValidity;  // when set, a folder whose UIDVALIDITY differs is left alone
  std::vector<std::string> UidList;
  int Index = -1;
  TThreadEvent BeforeOnEml;  // runs on the worker's own thread right before OnEml (RunHook)
  TThreadEvent OnEml;

 protected:
  bool DoCommands() override;
  bool CheckInputs() override;
  void ClearOwnEvents() override { OnEml = BeforeOnEml = nullptr; }
};


}  // namespace brevilo
