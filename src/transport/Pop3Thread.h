// POP3 workers: list headers (TOP n 0), download (RETR) and delete (DELE)
// messages picked by their UIDL ids, over TLS (TPOP3s*) or a plain socket
// (TPOP3*). Multi-line replies arrive with the dot-stuffing undone, so a
// downloaded message is the sender's text line for line.
#pragma once
#include <string>
#include <vector>

#include "transport/MailThread.h"
#include "transport/OAuthLogin.h"

namespace brevilo {

class TPop3Worker : public TMailThread {
 public:
  std::string User;
  std::string Password;
  bool UseAPOP = true;  // the plain worker always logs in with APOP
  TOAuthLogin OAuth;    // sign in with a token instead (TLS only)

  // One command with a single-line reply; ok when the reply starts with "+".
  // A refusal fails the run unless failOnRefusal is false (the caller judges it).
  bool SendCommand(const std::string& command, bool logIt, std::string& reply, bool failOnRefusal = true);
  // A multi-line command: target gets the lines between the status line and
  // the final "."; a negative status line ends the wait at once.
  bool SendMultiLine(const std::string& command, std::vector<std::string>& target);

 protected:
  explicit TPop3Worker(bool tls) : TMailThread(tls) {}
  bool RunProtocol() override;
  bool CheckInputs() override;
  virtual bool DoCommands() = 0;
  // After the server accepted QUIT following a successful DoCommands.
  virtual void Committed() {}
  // Text after the first space of a "n uid" line.
  static std::string UidOf(const std::string& line);
  bool Wanted(const std::vector<std::string>& wanted, const std::string& id) const;

 private:
  // STLS (RFC 2595) and the switch to TLS; false ends the session.
  bool NegotiateStls();
  bool LogInOAuth();  // in OAuthLogin.cpp
  bool SendCommandShown(const std::string& command, const std::string& shown, bool logIt, std::string& reply,
                        bool failOnRefusal = true);
};

// Header listing: LIST, UIDL, then TOP i 0 from the newest message down.
class TPop3TopWorker : public TPop3Worker {
 public:
  std::vector<std::string> ListLines;
  TThreadEvent OnList;
  std::vector<std::string> UidlLines;
  TThreadEvent OnUidl;
  bool CheckOnly = false;
  std::vector<std::string> HeaderLines;
  int Index = -1;
  TThreadEvent OnHeader;

 protected:
  explicit TPop3TopWorker(bool tls) : TPop3Worker(tls) {}
  bool DoCommands() override;
  void ClearOwnEvents() override;
};

// Download of the messages whose ids are in WantedUids (ASCII case ignored).
class TPop3RetrWorker : public TPop3Worker {
 public:
  std::vector<std::string> WantedUids;
  std::vector<std::string> UidlLines;
  TThreadEvent OnUidl;
  std::vector<std::string> MessageLines;
  int Index = -1;
  TThreadEvent BeforeOnMessage;  // runs on the worker's own thread right before OnMessage (RunHook)
  TThreadEvent OnMessage;

 protected:
  explicit TPop3RetrWorker(bool tls) : TPop3Worker(tls) {}
  bool DoCommands() override;
  void ClearOwnEvents() override;
};

// Deletion of the messages whose ids are in WantedUids; QUIT commits it.
class TPop3DeleWorker : public TPop3Worker {
 public:
  std::vector<std::string> WantedUids;
  std::vector<std::string> UidlLines;
  TThreadEvent OnUidl;
  int Index = -1;
  TThreadEvent OnDeleted;

 protected:
  explicit TPop3DeleWorker(bool tls) : TPop3Worker(tls) {}
  bool DoCommands() override;
  void Committed() override;
  void ClearOwnEvents() override;

 private:
  std::vector<int> marked_;  // message numbers (0-based) given DELE, not yet committed
};

class TPOP3sTopThread : public TPop3TopWorker {
 public:
  TPOP3sTopThread() : TPop3TopWorker(true) {}
};
class TPOP3TopThread : public TPop3TopWorker {
 public:
  TPOP3TopThread() : TPop3TopWorker(false) {}
};
class TPOP3sRetrThread : public TPop3RetrWorker {
 public:
  TPOP3sRetrThread() : TPop3RetrWorker(true) {}
};
class TPOP3RetrThread : public TPop3RetrWorker {
 public:
  TPOP3RetrThread() : TPop3RetrWorker(false) {}
};
class TPOP3sDeleThread : public TPop3DeleWorker {
 public:
  TPOP3sDeleThread() : TPop3DeleWorker(true) {}
};
class TPOP3DeleThread : public TPop3DeleWorker {
 public:
  TPOP3DeleThread() : TPop3DeleWorker(false) {}
};

}  // namespace brevilo
