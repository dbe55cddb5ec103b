/*
 * Implements the IMAP4 workers and their common session. A run reads the greeting, asks
 * CAPABILITY, optionally switches to TLS with STARTTLS and asks again, and logs in. Login uses
 * OAuth, or tries DIGEST-MD5 (provisional mode only), CRAM-SHA1, CRAM-MD5 and finally LOGIN. It
 * then hands over to the subclass's DoCommands and ends with LOGOUT. Every command goes through
 * ImapCommand: it takes a tag from NextTag, exchanges through the base thread, leaves the reply
 * lines in a vector (usually FRecv) and the first literal in FLiteral, where the fired events read
 * them. Subclasses list folders, fetch the headers of one folder, flag and expunge messages, or
 * fetch whole messages, the last two through RunPerUid.
 */
#include "transport/Imap4Thread.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "mail/Utf16.h"
#include "mail/HeaderAccess.h"
#include "mail/MimeCodecs.h"
#include "transport/AuthMechanisms.h"
#include "transport/ImapResponse.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

// Counts workers built in this process; being atomic, workers built on different threads still get
// distinct serials and so distinct tag prefixes, until 26^4 = 456976 wraps around.
std::atomic<unsigned> gWorkerSerial{0};

// True only for a non-empty run of ASCII digits: "" and "12a" are false. Keeps anything but a
// plain UID out of a command line.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The command without its tag, as the user is told of it.
std::string UntaggedCommand(const std::string& shown) {
  // "a001 SELECT INBOX" gives "SELECT INBOX"; text without a space comes back whole.
  const size_t sp = shown.find(' ');
  return sp == std::string::npos ? shown : shown.substr(sp + 1);
}

// The tagged status line that ends a response.
std::string LastReplyLine(const std::string& reply) {
  // Trailing empty lines, such as those a final CRLF leaves, are dropped so the tagged status line
  // comes back; an empty reply gives "".
  std::vector<std::string> lines = SplitTextLines(reply);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace

// Bytes outside an "&...-" run become one UTF-16 unit each, "&-" becomes "&", and a run's modified
// base64 is decoded to bytes that are read as big-endian UTF-16 pairs; the whole is then converted
// to UTF-8.
std::string DecodeMailboxName(std::string_view name) {
  // Modified base64 digit value, with ',' where standard base64 has '/'; any other byte counts as
  // 0 instead of ending the decode.
  auto value = [](unsigned char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return 0;
  };
  std::u16string out;
  size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    if (c != '&') {
      // A raw byte is widened unchanged, so 0x80..0xFF become U+0080..U+00FF.
      out += static_cast<char16_t>(static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) break;  // an open run at the end is dropped
    // Whitespace inside the run's ends is trimmed before decoding.
    std::string_view run = TrimView(name.substr(i + 1, end - i - 1));
    i = end + 1;
    if (run.empty()) {
      out += u'&';
      continue;
    }
    std::string bytes;
    // acc gathers 6-bit digits and a byte is emitted whenever 8 bits are pending. "AGQ" = 0, 6,
    // 16: after G, bits 12 -> 4 emits 0x00; after Q, acc 400, bits 10 -> 2 emits 400 >> 2 = 0x64;
    // the pair is U+0064 'd'.
    unsigned acc = 0;
    int bits = 0;
    for (unsigned char r : run) {
      acc = (acc << 6) | value(r);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += static_cast<char>((acc >> bits) & 0xFF);
      }
    }
    // Bytes are paired into units; an odd last byte is left out.
    for (size_t k = 0; k + 1 < bytes.size(); k += 2)
      out += static_cast<char16_t>((static_cast<unsigned char>(bytes[k]) << 8) | static_cast<unsigned char>(bytes[k + 1]));
  }
  return Utf16ToUtf8(out);
}

// The serial n becomes four base-26 letters, lowest first, then '.': n = 0 gives "aaaa.", n = 27
// gives "bbaa.".
TImap4Thread::TImap4Thread() {
  unsigned n = gWorkerSerial.fetch_add(1);
  TagPrefix = {static_cast<char>('a' + n % 26), static_cast<char>('a' + n / 26 % 26),
               static_cast<char>('a' + n / 676 % 26), static_cast<char>('a' + n / 17576 % 26), '.'};
}

// TagCount is raised first, so the first tag ends in "0001"; "%.4d" pads to at least four digits,
// and 10000 simply becomes "10000", which buf still holds.
std::string TImap4Thread::NextTag() {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.4d", ++TagCount);
  return TagPrefix + buf;
}

// Only the user name is checked here; subclasses add their folder and UID checks on top.
bool TImap4Thread::CheckInputs() {
  return CheckArgument("user name", User);
}

// Only the text of ImapAString's result is taken; its literal flag is not looked at here.
std::string TImap4Thread::QuoteMailbox(const std::string& folder) {
  return ImapAString(folder).text;
}

// The reader waits for the line tagged with tag. 0 means the exchange succeeded; the reply text is
// kept either way.
int TImap4Thread::ImapExchange(const std::string& command, const std::string& tag, std::string& reply,
                               std::string* literal) {
  TImapResponseReader reader(tag, false);
  int r = Exchange(command, reader, reply, SilenceTimeoutMs);
  // A literal whose start plus length runs past the received reply is left out, so *literal stays
  // empty.
  if (literal) {
    literal->clear();
    // Only a complete response yields its literal; a half-received one stays out.
    if (r == 0 && reader.HaveLiteral() && reader.LiteralStart() + reader.LiteralLength() <= reply.size())
      *literal = reply.substr(reader.LiteralStart(), reader.LiteralLength());
  }
  return r;
}

// The reply lines go into target whether the command was accepted or refused, so callers can show
// the server's refusal. FLiteral is refreshed on every call, which loses the previous command's
// literal.
bool TImap4Thread::ImapCommand(const std::string& command, std::vector<std::string>& target, bool logIt,
                               const std::string& tag, const std::string& shownIn, bool reportError) {
  // shown stands in for command in the log and error texts. An empty command with an empty shown,
  // as when reading the greeting, is reported as "greeting".
  const std::string& shown = shownIn.empty() ? command : shownIn;
  target.clear();
  if (logIt) AddLog(">" + shown);
  std::string reply;
  if (ImapExchange(command, tag, reply, &FLiteral) == 0) {
    target = SplitTextLines(reply);
    if (logIt) AddLog(reply);
    return true;
  }
  target = SplitTextLines(reply);  // the refusal, for the caller to report
  if (logIt) {
    AddLog(reply);
    AddLog("ERROR: send " + shown);
  }
  // Login attempts pass false so a refused mechanism stays out of ErrorLog while a later one may
  // still succeed.
  if (reportError) {
    AddError("ERROR: send " + shown);
    FailCommand(shown.empty() ? "greeting" : UntaggedCommand(shown), LastReplyLine(reply));
  }
  return false;
}

// Sends AUTHENTICATE and needs a "+" continuation before answering. DIGEST-MD5 builds its response
// from the challenge with "imap/" + Host; the CRAM mechanisms use CramResponse, with sha1 set for
// CRAM-SHA1. The answer goes base64-encoded; DIGEST-MD5 takes a second round.
bool TImap4Thread::TryAuthenticate(const std::string& mechanism, const std::string& tag,
                                   std::vector<std::string>& lines) {
  std::string command = tag + " AUTHENTICATE " + mechanism;
  AddLog("Try... " + mechanism);
  SetStatus(command);
  AddLog(">" + command);
  std::string reply;
  // The reader also ends at a continuation line, which the '+' check below relies on.
  TImapResponseReader untilPlus(tag, true);
  int r = Exchange(command, untilPlus, reply, SilenceTimeoutMs);
  lines = SplitTextLines(reply);
  AddLog(reply);
  SetStatus(JoinCrLf(lines));
  // A tagged NO instead of "+ challenge": this mechanism is out, try the next.
  if (r != 0 || reply.empty() || reply[0] != '+') return false;
  // After a stop request nothing is sent in answer to the challenge.
  if (Terminated()) return false;

  std::string response;
  if (mechanism == "DIGEST-MD5") {
    TDigestMd5Input in{reply, "AUTHENTICATE", User, Password, "imap/" + Host, ""};
    response = DigestMd5Response(in);
    AddLog(">" + response);
  } else {
    bool sha1 = mechanism == "CRAM-SHA1";
    std::string challenge = ImapChallenge(reply);
    AddLog("timestamp: " + challenge);
    response = CramResponse(User, Password, challenge, sha1);
    if (!sha1) SetStatus(Base64Encode(response));
  }
  std::string line = Base64Encode(response);
  bool ok;
  if (mechanism == "DIGEST-MD5") {
    // The server answers with "+ rspauth=..." first; an empty line finishes.
    AddLog(">" + line);
    TImapResponseReader next(tag, true);
    // 0: the second continuation came, so an empty line is written and the tagged status is read
    // with an empty command. Otherwise success is taken from "<tag> OK" anywhere in the reply
    // text.
    int step = Exchange(line, next, reply, SilenceTimeoutMs);
    if (step == 0) {
      ok = WriteRaw("\r\n") && ImapCommand("", lines, true, tag, "", false);
    } else {
      lines = SplitTextLines(reply);
      ok = !reply.empty() && reply.find(tag + " OK") != std::string::npos;
      AddLog(reply);
    }
  } else {
    // For the CRAM mechanisms the base64 line itself is sent, and its tagged status decides.
    ok = ImapCommand(line, lines, true, tag, "", false);
  }
  if (!ok) {
    const char* failure = mechanism == "CRAM-SHA1" ? "Login failure: CRAM-CHAR1"
                          : mechanism == "CRAM-MD5" ? "Login failure: CRAM-MD-5"
                                                    : "Login failure: DIGEST-MD5";
    AddLog(failure);
  }
  AddLog(JoinCrLf(lines));
  SetStatus(JoinCrLf(lines));
  return ok;
}

// Builds "tag LOGIN user password". A part that needs a literal ends the line sent so far with
// "{n}", waits for "+", and its raw text starts the next line. For a 5-byte password that needs a
// literal, "t LOGIN bob {5}" is sent, then after "+" the five bytes go through ImapCommand.
bool TImap4Thread::TryLogin(const std::string& tag, std::vector<std::string>& lines) {
  SetStatus(tag + " LOGIN " + User + " *** (Plain)");
  AddLog("Try... LOGIN " + User + " *** (Plain Login)");
  // Quoted strings, or synchronising literals for text a quoted string cannot hold.
  TImapString parts[2] = {ImapAString(User), ImapAString(Password)};
  std::string line = tag + " LOGIN ";
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    if (i) line += " ";
    if (!parts[i].literal) {
      line += parts[i].text;
      continue;
    }
    line += "{" + std::to_string(parts[i].text.size()) + "}";
    std::string reply;
    TImapResponseReader untilPlus(tag, true);
    if (Exchange(line, untilPlus, reply, SilenceTimeoutMs) != 0 || reply.empty() || reply[0] != '+')
      ok = false;
    line = parts[i].text;
  }
  // logIt false and the shown text "tag LOGIN xxxx" keep the line that carries the password out of
  // the log and the error texts.
  if (ok) ok = ImapCommand(line, lines, false, tag, tag + " LOGIN xxxx", false);
  if (!ok) AddLog("Login failure: PLAIN");
  AddLog(JoinCrLf(lines));
  SetStatus(JoinCrLf(lines));
  return ok;
}

// capabilities gets the joined reply lines even on a refusal, when they hold the refusal itself.
bool TImap4Thread::AskCapabilities(std::string& capabilities) {
  std::vector<std::string> lines;
  std::string tag = NextTag();
  std::string command = tag + " CAPABILITY";
  SetStatus(command);
  bool ok = ImapCommand(command, lines, true, tag);
  capabilities = JoinCrLf(lines);
  SetStatus(capabilities);
  return ok;
}

// Both refusals go through RefuseStartTls. After the switch, the earlier capability text is thrown
// away before CAPABILITY is asked again.
bool TImap4Thread::NegotiateStartTls(std::string& capabilities) {
  if (!ImapCapabilityListed(capabilities, "STARTTLS")) {
    RefuseStartTls("the server does not offer it");
    return false;
  }
  std::string tag = NextTag();
  std::vector<std::string> lines;
  if (!ImapCommand(tag + " STARTTLS", lines, true, tag, "", false)) {
    RefuseStartTls("the server refused it", lines.empty() ? std::string() : lines.back());
    return false;
  }
  if (!SwitchToTls()) return false;
  // What the server listed before TLS may have been forged (RFC 3501 6.2.1): ask again.
  capabilities.clear();
  return !Terminated() && AskCapabilities(capabilities);
}

// One tag serves every attempt, since each finishes before the next starts. A later mechanism is
// tried only when the earlier ones failed and no stop was requested. lines holds the last
// attempt's reply, and its last line goes to RefuseLogin.
bool TImap4Thread::LogIn(const std::string& capabilities) {
  if (OAuth.enabled) return LogInOAuth(capabilities);
  std::vector<std::string> lines;
  std::string tag = NextTag();
  bool loggedIn = false;
  if (ProvisionalMode() && MechanismAdvertised(capabilities, "DIGEST-MD5"))
    loggedIn = TryAuthenticate("DIGEST-MD5", tag, lines);
  if (!loggedIn && !Terminated() && MechanismAdvertised(capabilities, "CRAM-SHA1"))
    loggedIn = TryAuthenticate("CRAM-SHA1", tag, lines);
  if (!loggedIn && !Terminated() && MechanismAdvertised(capabilities, "CRAM-MD5"))
    loggedIn = TryAuthenticate("CRAM-MD5", tag, lines);
  if (!loggedIn && !Terminated()) loggedIn = TryLogin(tag, lines);
  if (!loggedIn && !Terminated()) {
    AddLog("ERROR: Authentication (Login)");
    AddError("ERROR: Authentication (Login)");
    RefuseLogin(lines.empty() ? std::string() : lines.back());
    AddLog(JoinCrLf(lines));
    SetStatus(JoinCrLf(lines));
  }
  return loggedIn;
}

// The greeting is read with an empty tag; its result alone does not stop the run, only a refused
// CAPABILITY does.
bool TImap4Thread::RunProtocol() {
  bool result = false;
  std::vector<std::string> lines;
  AddLog("");
  ImapCommand("", lines, true, "");
  SetStatus(JoinCrLf(lines));
  std::string capabilities;
  bool go = !Terminated() && AskCapabilities(capabilities);
  if (go && StartTls && !Terminated() && !NegotiateStartTls(capabilities)) {
    // When STARTTLS failed after the switch (the second CAPABILITY was refused), login is skipped,
    // but LOGOUT still goes out over TLS.
    if (!TlsActive()) {
      AddLog("");
      return false;  // nothing more goes to a server that is not behind TLS
    }
    go = false;
  }
  // Only DoCommands decides the result; LOGOUT's outcome does not change it, though its reply
  // replaces FRecv.
  if (go && !Terminated() && LogIn(capabilities) && !Terminated()) result = DoCommands();
  std::string tag = NextTag();
  if (ImapCommand(tag + " LOGOUT", FRecv, true, tag)) SetStatus("OK: LOGOUT");
  AddLog("");
  return result;
}

// On success the raw LIST lines stay in FRecv for the handler of onFolderList to read; a stop
// requested during the event makes the result false.
bool TImap4Thread::ListFolders(const TThreadEvent& onFolderList) {
  std::string tag = NextTag();
  std::string command = tag + " LIST \"\" \"*\"";
  SetStatus(command);
  if (ImapCommand(command, FRecv, true, tag)) {
    SetStatus(JoinCrLf(FRecv));
    FireEvent(onFolderList);
    return !Terminated();
  }
  // No reply lines at all: the status shows the command and a count of 0.
  if (FRecv.empty())
    SetStatus("error: " + command + "\r\n" + "FRecv.Count = " + std::to_string(FRecv.size()));
  else
    SetStatus(FRecv.back());
  return false;
}

// command is handed back so the caller can log which SELECT failed.
bool TImap4Thread::SelectFolder(const std::string& folder, std::string& command) {
  std::string tag = NextTag();
  command = tag + " SELECT " + QuoteMailbox(folder);
  SetStatus(command);
  return ImapCommand(command, FRecv, true, tag);
}

// The search is case-insensitive; the value runs from after "[UIDVALIDITY " (13 characters) to the
// next ']', trimmed: "* OK [UIDVALIDITY 42] x" gives "42". The first line with a closing bracket
// wins.
std::string UidValidityOf(const std::vector<std::string>& selectResponse) {
  for (const auto& line : selectResponse) {
    const size_t at = AsciiUpper(line).find("[UIDVALIDITY ");
    if (at == std::string::npos) continue;
    const size_t start = at + 13;
    const size_t end = line.find(']', start);
    if (end != std::string::npos) return TrimBytes(std::string_view(line).substr(start, end - start));
  }
  return {};
}

// An empty expected skips the check; a response naming no UIDVALIDITY gives "" and so fails
// against any expected value.
bool TImap4Thread::SameUidValidity(const std::string& expected) {
  if (expected.empty() || UidValidityOf(FRecv) == expected) return true;
  ReportError("ERROR: UIDVALIDITY changed");
  Fail(TOutcomeKind::ProtocolError,
       "サーバーのフォルダの内容が変わっています (UIDVALIDITY)。リストを更新してから、もう一度選んでください");
  return false;
}

bool TImap4FolderListThread::DoCommands() { return ListFolders(OnFolderList); }

bool TImap4HeaderThread::CheckInputs() {
  return TImap4Thread::CheckInputs() && CheckArgument("folder", Folder);
}

// An empty Folder lists the folders first (firing OnFolderList) and then uses INBOX. The folder's
// UIDVALIDITY is stored before OnUidList. UID SEARCH NOT DELETED fills UidList, then each UID's
// size and header are fetched, from the list's end back to its start.
bool TImap4HeaderThread::DoCommands() {
  UidList.clear();
  std::string folder = Folder;
  if (folder.empty()) {
    if (!ListFolders(OnFolderList) || Terminated()) return false;
    folder = "INBOX";
  }
  std::string command;
  if (!SelectFolder(folder, command)) {
    AddLog("ERROR: " + command);
    SetStatus(JoinCrLf(FRecv));
    return false;
  }
  UidValidity = UidValidityOf(FRecv);
  SetStatus(JoinCrLf(FRecv));
  if (Terminated()) return false;

  std::string tag = NextTag();
  command = tag + " UID SEARCH NOT DELETED";
  // The command is logged here and ImapCommand is called with logIt false, so the possibly long
  // SEARCH reply stays out of the log.
  AddLog(">" + command);
  SetStatus(command);
  if (!ImapCommand(command, FRecv, false, tag)) {
    AddLog("NO: UID SEARCH");
    SetStatus("NO: UID SEARCH");
    return false;
  }
  AddLog("OK: UID SEARCH\r\n");
  SetStatus("OK: UID SEARCH");
  SetProgress("UID SEARCH");
  // Only lines starting with "* SEARCH" count; the rest is split at spaces and empty pieces are
  // skipped: "* SEARCH 4 7 9" adds "4", "7", "9", and a bare "* SEARCH" adds nothing.
  for (size_t k = 0; k < FRecv.size(); ++k) {
    const std::string& line = FRecv[k];
    if (line.compare(0, 8, "* SEARCH") != 0) continue;
    std::string_view rest = std::string_view(line).substr(std::min<size_t>(8, line.size()));
    size_t start = 0;
    // The <= takes the piece after the last space; start = sp + 1 then passes the end and stops
    // the loop.
    while (start <= rest.size()) {
      size_t sp = rest.find(' ', start);
      if (sp == std::string_view::npos) sp = rest.size();
      std::string_view piece = TrimView(rest.substr(start, sp - start));
      if (!piece.empty()) UidList.emplace_back(piece);
      start = sp + 1;
    }
  }
  FireEvent(OnUidList);
  SetProgress("");
  if (Terminated()) return false;

  const size_t count = UidList.size();
  AddLog(">Start UID FETCH on " + std::to_string(count) + " items");
  std::string fetchText = "FETCH: " + GroupDigits(static_cast<long long>(count)) + " items";
  SetStatus(fetchText);
  SetProgress(fetchText);
  bool failed = false;
  // i is signed, so an empty list never enters the loop.
  for (int i = static_cast<int>(count) - 1; i >= 0; --i) {
    tag = NextTag();
    command = tag + " UID FETCH " + UidList[i] + " (RFC822.SIZE RFC822.HEADER)";
    if (!ImapCommand(command, FRecv, false, tag)) {
      SetStatus("NO: " + command);
      failed = true;
      break;
    }
    // Index is set only after a successful fetch, so OnHeader reads the FRecv and FLiteral of
    // UidList[Index].
    Index = i;
    FireEvent(OnHeader);
    if (Terminated()) {
      AddLog("Canceled at " + std::to_string(i) + "/" + std::to_string(count) + "\r\n");
      failed = true;
      break;
    }
  }
  if (!Terminated() && !failed) {
    AddLog("Completed UID FETCH\r\n");
    return true;
  }
  return false;
}

// index ends on the position of the last accepted UID and is left as it was when the first is
// refused: with three UIDs and the second refused, it is 0 and the result is Refused. The status
// counts from 1 ("2/3: ..."), while stopLog gets the 0-based i.
TImap4Thread::TUidRunEnd TImap4Thread::RunPerUid(const std::vector<std::string>& uids, const std::string& verb,
                                                 const std::string& args, const std::string& shown, bool logIt,
                                                 int& index, const TThreadEvent& onEach, const std::string& stopLog,
                                                 const TThreadEvent* beforeEach) {
  const size_t n = uids.size();
  for (size_t i = 0; i < n; ++i) {
    std::string tag = NextTag();
    std::string command = tag + " UID " + verb + " " + uids[i] + args;
    SetStatus(std::to_string(i + 1) + "/" + std::to_string(n) + ": " + shown);
    if (!ImapCommand(command, FRecv, logIt, tag)) {
      SetStatus("NO: " + command);
      return TUidRunEnd::Refused;
    }
    index = static_cast<int>(i);
    if (beforeEach) RunHook(*beforeEach);
    FireEvent(onEach);
    if (Terminated()) {
      AddLog(stopLog + std::to_string(i) + "/" + std::to_string(n));
      return TUidRunEnd::Stopped;
    }
  }
  return TUidRunEnd::Done;
}

// Each UID must be all digits, since it goes into the command line as it is.
bool TImap4DeleteThread::CheckInputs() {
  if (!TImap4Thread::CheckInputs() || !CheckArgument("folder", Folder)) return false;
  for (const auto& uid : UidList)
    if (!AllDigits(uid)) return CheckArgument("UID", uid + "\n");
  return true;
}

// flagged starts at -1, so when no STORE was accepted no OnDeleted fires. With five UIDs and a
// stop after the third accepted STORE, flagged is 2; EXPUNGE still runs, and OnDeleted fires for
// Index 0, 1 and 2.
bool TImap4DeleteThread::DoCommands() {
  std::string folder = Folder.empty() ? "INBOX" : Folder;
  std::string command;
  bool ok = SelectFolder(folder, command);
  SetStatus(JoinCrLf(FRecv));
  if (!ok || Terminated() || !SameUidValidity(ExpectedUidValidity)) return false;
  AddLog("begin UID STORE nnn");
  // A flagged message is gone only once EXPUNGE succeeded: that is when the
  // rows are told, so a refused EXPUNGE leaves them listed.
  int flagged = -1;
  const TThreadEvent none;
  const TUidRunEnd end = RunPerUid(UidList, "STORE", " +FLAGS (\\Deleted)", "STORE +FLAGS (\\Deleted)", true,
                                   flagged, none, "terminated at ");
  if (end == TUidRunEnd::Refused) return false;
  // Flagged messages are expunged even after a stop request.
  std::string tag = NextTag();
  command = tag + " EXPUNGE";
  SetStatus(command);
  ok = ImapCommand(command, FRecv, true, tag);
  SetStatus(JoinCrLf(FRecv));
  if (!ok) return false;
  for (int i = 0; i <= flagged; ++i) {
    Index = i;
    FireEvent(OnDeleted);
  }
  return !Terminated();
}

bool TImap4EmlThread::CheckInputs() {
  if (!TImap4Thread::CheckInputs() || !CheckArgument("folder", Folder)) return false;
  for (const auto& uid : UidList)
    if (!AllDigits(uid)) return CheckArgument("UID", uid + "\n");
  return true;
}

// RunPerUid sets Index itself. BeforeOnEml runs on this thread before each OnEml, and FRecv and
// FLiteral then hold the fetched message; logIt false keeps message text out of the log.
bool TImap4EmlThread::DoCommands() {
  std::string folder = Folder.empty() ? "INBOX" : Folder;
  std::string command;
  bool ok = SelectFolder(folder, command);
  SetStatus(JoinCrLf(FRecv));
  if (!ok || Terminated() || !SameUidValidity(ExpectedUidValidity)) return false;
  AddLog(">Start UIDL FETCH on " + std::to_string(UidList.size()) + " items");
  const TUidRunEnd end = RunPerUid(UidList, "FETCH", " RFC822", "FETCH RFC822", false, Index, OnEml, "Canceled at ",
                                    &BeforeOnEml);
  if (!Terminated() && end == TUidRunEnd::Done) {
    AddLog("Completed UID FETCH\r\n");
    return true;
  }
  return false;
}

}  // namespace brevilo
