/*
 * Runs a POP3 session for three kinds of work. The sequence is the greeting, optional STLS, login
 * (OAuth2, APOP or USER/PASS), the subclass's DoCommands, then QUIT. Listing walks LIST, UIDL and
 * TOP n 0 from the last message down, and downloading sends RETR for the wanted UIDL ids. Deletion
 * sends DELE but reports messages as deleted only after the server accepts QUIT, through
 * Committed. Multi-line replies lose their status line, the final dot and the dot-stuffing before
 * the events fire.
 */
#include "transport/Pop3Thread.h"

#include <algorithm>
#include <cctype>

#include "transport/AuthMechanisms.h"
#include "transport/Pop3Reply.h"
#include "mail/TextFile.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

}  // namespace

bool TPop3Worker::CheckInputs() {
  if (!CheckArgument("user name", User)) return false;
  // USER/PASS sends the password as a command argument.
  if (UsesTls() && !UseAPOP && !CheckArgument("password", Password)) return false;
  return true;
}

std::string TPop3Worker::UidOf(const std::string& line) {
  size_t sp = line.find(' ');
  // "1 abc" gives "abc"; a line without a space gives an empty id.
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

bool TPop3Worker::Wanted(const std::vector<std::string>& wanted, const std::string& id) const {
  // Both sides are ASCII-lowered, so "AbC" matches "abc".
  std::string key = AsciiLower(id);
  return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return AsciiLower(w) == key; });
}

bool TPop3Worker::SendCommand(const std::string& command, bool logIt, std::string& reply, bool failOnRefusal) {
  return SendCommandShown(command, command, logIt, reply, failOnRefusal);
}

bool TPop3Worker::SendCommandShown(const std::string& command, const std::string& shown, bool logIt,
                                   std::string& reply, bool failOnRefusal) {
  // The log gets the shown text, so a secret in the command stays out of it.
  if (logIt) AddLog(">" + shown);
  TPop3ReplyReader reader(false);
  bool exchanged = Exchange(command, reader, reply, SilenceTimeoutMs) == 0;
  if (!exchanged) {
    // A failed exchange fails the run under the command's verb only, or "greeting" for the empty
    // command. The reply is cleared so partial text is never judged.
    FailCommand(command.empty() ? "greeting" : shown.substr(0, shown.find(' ')), reply);
    reply.clear();
  }
  if (exchanged && logIt) AddLog(reply);
  bool ok = exchanged && !reply.empty() && reply[0] == '+';
  if (!ok) {
    std::string text;
    // Over TLS an unlogged command appears only as "xxxx" in the error.
    if (UsesTls())
      text = "ERROR: send " + (logIt ? shown : std::string("xxxx"));
    else
      text = (exchanged ? "ERROR: " : "ERROR: send ") + shown;
    AddLog(text);
    AddError(text);
    // APOP, PASS and STLS pass false here; their callers report the refusal through RefuseLogin or
    // RefuseStartTls.
    if (exchanged && failOnRefusal) FailCommand(command.empty() ? "greeting" : shown, reply);
  }
  return ok;
}

bool TPop3Worker::SendMultiLine(const std::string& command, std::vector<std::string>& target) {
  std::string reply;
  TPop3ReplyReader reader(true);
  int r = Exchange(command, reader, reply, SilenceTimeoutMs);
  if (r != 0) {
    target.clear();
    AddLog("ERROR: send " + command);
    AddError("ERROR: send " + command);
    FailCommand(command, reply);
    return false;
  }
  // A "-ERR" status is a whole reply to the multi-line reader and is rejected here.
  if (reply.compare(0, 3, "+OK") != 0) {
    AddLog("ERROR: " + command);
    AddError("ERROR: " + command);
    FailCommand(command, reply);
    return false;
  }
  target = SplitTextLines(reply);
  // The status line and the closing "." are dropped: "+OK", "1 120", "." leaves just "1 120".
  if (!target.empty()) target.erase(target.begin());
  if (!target.empty()) target.pop_back();
  for (auto& line : target)
    if (!line.empty() && line[0] == '.') line.erase(0, 1);  // undo dot-stuffing
  return true;
}

bool TPop3Worker::RunProtocol() {
  const bool tls = UsesTls();
  bool result = false;
  if (tls) AddLog("");
  std::string greeting;
  // The empty command only reads the greeting. It is logged at once on a plain connection; over
  // TLS it is logged just below.
  bool ok = SendCommand("", !tls, greeting);
  if (ok && tls) {
    AddLog(greeting);
    SetStatus(greeting);
  }
  if (ok && tls && StartTls && !Terminated() && !NegotiateStls()) {
    AddLog("");
    return false;  // nothing more goes to a server that is not behind TLS
  }
  if (ok && !Terminated()) {
    std::string reply;
    if (OAuth.enabled) {
      if (LogInOAuth() && !Terminated()) result = DoCommands();
    } else if (UseAPOP || !tls) {
      // The APOP command is built from the greeting, the user and the password.
      std::string apop = ApopCommand(greeting, User, Password);
      // The digest stays out of the log.
      if (SendCommandShown(apop, "APOP " + User + " xxxx", true, reply, false)) {
        if (!Terminated()) {
          if (!tls) AddLog("OK: APOP");
          SetStatus("OK: APOP");
          result = DoCommands();
        }
      } else {
        RefuseLogin(reply);
      }
    } else {
      std::string user = "USER " + User;
      SetStatus(user);
      if (SendCommand(user, true, reply)) {
        SetStatus(reply);
        if (!Terminated()) {
          AddLog(">PASS xxxx");
          SetStatus(">PASS xxxx");
          // PASS is neither logged nor failed here; the refusal goes to RefuseLogin.
          if (SendCommand("PASS " + Password, false, reply, false)) {
            AddLog(reply);
            SetStatus(reply);
            if (!Terminated()) result = DoCommands();
          } else {
            RefuseLogin(reply);
            AddLog(reply);
            SetStatus(reply);
          }
        }
      } else {
        SetStatus(reply);
      }
    }
  }
  // QUIT is sent even after a failed login, unless terminated. Committed runs only when DoCommands
  // succeeded and QUIT was accepted.
  if (!Terminated()) {
    std::string reply;
    if (SendCommand("QUIT", true, reply)) {
      SetStatus("OK: QUIT");
      if (result) Committed();
    }
  }
  if (tls) AddLog("");
  return result;
}

bool TPop3Worker::NegotiateStls() {
  std::string reply;
  if (!SendCommand("STLS", true, reply, false)) {
    RefuseStartTls("the server does not offer STLS", reply);
    return false;
  }
  return SwitchToTls();
}

bool TPop3TopWorker::DoCommands() {
  const bool tls = UsesTls();
  if (tls) AddLog(">LIST");
  if (!SendMultiLine("LIST", ListLines) || Terminated()) return false;
  if (tls) {
    std::string text = "OK: List.Count = " + std::to_string(ListLines.size());
    AddLog(text);
    SetStatus(text);
    AddLog("");
  } else {
    AddLog("OK: LIST");
    SetStatus("OK: LIST");
  }
  FireEvent(OnList);
  if (tls) AddLog(">UIDL");
  if (!SendMultiLine("UIDL", UidlLines) || Terminated()) return false;
  if (tls) {
    std::string text = "OK: UIDL.Count = " + std::to_string(UidlLines.size());
    AddLog(text);
    SetStatus(text);
    AddLog("");
  } else {
    AddLog("OK: UIDL");
    SetStatus("OK: UIDL");
  }
  FireEvent(OnUidl);
  if (tls) {
    AddLog("begin TOP");
    SetStatus("begin TOP");
  }
  // Message numbers are UIDL positions plus one, taken from the last down; HeaderLines is
  // overwritten by each TOP, so OnHeader must read it before the next.
  for (int i = static_cast<int>(UidlLines.size()) - 1; i >= 0; --i) {
    std::string command = "TOP " + std::to_string(i + 1) + " 0";
    if (!SendMultiLine(command, HeaderLines)) {
      if (tls) {
        AddLog("ERROR at " + command);
        SetStatus("ERROR at " + command);
      }
      break;
    }
    if (Terminated()) {
      if (tls) {
        AddLog("terminated at " + command);
        SetStatus("terminated at " + command);
      }
      break;
    }
    Index = i;
    FireEvent(OnHeader);
  }
  // A failed TOP breaks the loop and makes this false through the failure SendMultiLine recorded.
  bool result = !Failed() && !Terminated();
  if (result && tls) {
    AddLog("end TOP");
    SetStatus("end TOP");
    AddLog("");
  }
  return result;
}

void TPop3TopWorker::ClearOwnEvents() {
  OnList = OnUidl = OnHeader = nullptr;
}

bool TPop3RetrWorker::DoCommands() {
  if (!SendMultiLine("UIDL", UidlLines) || Terminated()) return false;
  AddLog("OK: UIDL");
  SetStatus("OK: UIDL");
  FireEvent(OnUidl);
  int count = 0;
  // RETR uses the line's position in the UIDL listing, not the number written in the line.
  for (int i = static_cast<int>(UidlLines.size()) - 1; i >= 0; --i) {
    if (!Wanted(WantedUids, UidOf(UidlLines[i]))) continue;
    std::string command = "RETR " + std::to_string(i + 1);
    if (!SendMultiLine(command, MessageLines) || Terminated()) break;
    // Progress counts against all wanted ids, so ids missing from the server keep it below the
    // total.
    SetStatus("OK: " + std::to_string(count + 1) + "/" + std::to_string(WantedUids.size()));
    ++count;
    Index = i;
    RunHook(BeforeOnMessage);
    FireEvent(OnMessage);
  }
  return !Failed() && !Terminated();
}

void TPop3RetrWorker::ClearOwnEvents() {
  OnUidl = OnMessage = BeforeOnMessage = nullptr;
}

bool TPop3DeleWorker::DoCommands() {
  if (!SendMultiLine("UIDL", UidlLines) || Terminated()) return false;
  AddLog("OK: UIDL");
  SetStatus("OK: UIDL");
  FireEvent(OnUidl);
  AddLog("DELE nn");
  // Cleared so a reused worker never reports an earlier run's marks.
  marked_.clear();
  for (int i = static_cast<int>(UidlLines.size()) - 1; i >= 0; --i) {
    if (!Wanted(WantedUids, UidOf(UidlLines[i]))) continue;
    std::string reply;
    if (!SendCommand("DELE " + std::to_string(i + 1), false, reply) || Terminated()) break;
    SetStatus("OK: " + std::to_string(marked_.size() + 1) + "/" + std::to_string(WantedUids.size()));
    marked_.push_back(i);
  }
  return !Failed() && !Terminated();
}

// The server removes marked messages when it accepts QUIT; only then are they gone.
void TPop3DeleWorker::Committed() {
  for (int i : marked_) {
    // Index carries each committed 0-based message number to its OnDeleted event.
    Index = i;
    FireEvent(OnDeleted);
  }
}

void TPop3DeleWorker::ClearOwnEvents() {
  OnUidl = OnDeleted = nullptr;
}

}  // namespace brevilo
