// brevilo-cli compose: prepares a new, reply, forward, remind or template mail
// like the compose window, applies the options given, and prints the
// assembled message, sends it through the account's SMTP server, or stores it
// as a template. The password comes from --password-fd N or a no-echo prompt.
#include <iostream>

#include "accounts/EMailAccount.h"
#include "accounts/Settings.h"
#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"
#include "compose/ComposeRules.h"
#include "compose/MessageBuilder.h"
#include "compose/SendMail.h"
#include "compose/SentCopy.h"
#include "mail/AtomicFile.h"
#include "mail/MailDate.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo::cli {
namespace {

// Takes "--x CAPTION"; value receives the matching caption (empty when the
// option is absent). False with a message for a caption not in list.
template <size_t N>
bool TakeCaption(TCliArgs& args, const std::string& option, const char* const (&list)[N], std::string& value,
                 std::string& error) {
  // An absent option returns true and leaves value unchanged. The match ignores ASCII case, and
  // value takes the list's own spelling.
  std::string given;
  if (!TakeOption(args, option, given)) return true;
  for (const char* c : list)
    if (AsciiEqualsIgnoreCase(c, given)) {
      value = c;
      return true;
    }
  // The error lists every allowed caption, each in quotes.
  error = option + ": unknown choice \"" + given + "\"; one of:";
  for (const char* c : list) error += std::string(" \"") + c + "\"";
  return false;
}

int RunCompose(const TCliArgs& input) {
  TCliArgs args = input;
  if (!SetUpDataFolder(args)) return 1;
  TCliDialogs dialogs = TCliDialogs::FromArgs(args);
  std::string accountPath, from, subject, bodyFile, saveFolder;
  std::string reply, forward, remind, templ;
  // Every known option is removed first, so anything left at the unknown-argument check is an
  // unknown word.
  TakeOption(args, "--account", accountPath);
  const bool hasReply = TakeOption(args, "--reply", reply);
  const bool hasForward = TakeOption(args, "--forward", forward);
  // TakeValues takes several files, up to the next "--" option, so --forward-attach a.eml b.eml
  // forwards both.
  const std::vector<std::string> forwardAttach = TakeValues(args, "--forward-attach");
  const bool hasRemind = TakeOption(args, "--remind", remind);
  const bool hasTemplate = TakeOption(args, "--template", templ);
  const bool hasFrom = TakeOption(args, "--from", from);
  const bool hasSubject = TakeOption(args, "--subject", subject);
  TakeOption(args, "--body-file", bodyFile);
  const bool save = TakeOption(args, "--save", saveFolder);
  const bool send = TakeFlag(args, "--send");
  const bool urgent = TakeFlag(args, "--urgent");
  const std::vector<std::string> to = TakeRepeated(args, "--to");
  const std::vector<std::string> cc = TakeRepeated(args, "--cc");
  const std::vector<std::string> bcc = TakeRepeated(args, "--bcc");
  const std::vector<std::string> attach = TakeRepeated(args, "--attach");

  TComposeData data;
  std::string captionError;
  TComposeData captions;  // captions given on the command line, applied after the mode
  // Cleared so that empty means "not given"; only given captions later replace what the mode
  // prepared.
  captions.SubjectEncoding = captions.TextEncoding = captions.FilenameEncoding = captions.FileExtProtection = "";
  // The && chain stops at the first bad caption, and captionError holds that one message.
  bool captionsOk =
      TakeCaption(args, "--subject-encoding", kSubjectEncodings, captions.SubjectEncoding, captionError) &&
      TakeCaption(args, "--text-encoding", kTextEncodings, captions.TextEncoding, captionError) &&
      TakeCaption(args, "--filename-encoding", kFilenameEncodings, captions.FilenameEncoding, captionError) &&
      TakeCaption(args, "--ext-protection", kFileExtProtections, captions.FileExtProtection, captionError);
  if (!captionsOk) return Fail(captionError);
  if (!args.empty()) return Fail("unknown argument: " + args.front());
  if (accountPath.empty()) return Fail("compose needs --account FILE");
  // The bools add as integers: --reply with --template gives 2, which is refused.
  if (hasReply + hasForward + !forwardAttach.empty() + hasRemind + hasTemplate > 1)
    return Fail("choose one of --reply, --forward, --forward-attach, --remind, --template");
  if (send && save) return Fail("choose --send or --save, not both");

  std::string probe;
  // Read once only to check that the file is readable before the account is loaded.
  if (!ReadWholeFile(accountPath, probe)) return Fail("no such account file: " + accountPath);
  TEMailAccount account;
  account.LoadFromFile(accountPath, true);

  TComposeContext context;
  context.Dialogs = &dialogs;
  context.AddSent = ReadFlag(kSettingAddSentNewReply, kDefaultAddSentNewReply);
  context.ForwardReplyTo = ReadFlag(kSettingForwardReplyTo, kDefaultForwardReplyTo);
  context.DebugMode = ReadFlag(kSettingDebugMode, kDefaultDebugMode);

  // Each mail file is read first; a file that cannot be read stops the command before a TViewItem
  // is built for it.
  auto loadItem = [](const std::string& path, std::unique_ptr<TViewItem>& item) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    item = std::make_unique<TViewItem>(path);
    item->Load(true);
    return true;
  };
  std::vector<std::unique_ptr<TViewItem>> items;
  // After the check above, at most one mode option is set, so items.front() is the file of the
  // chosen mode.
  for (const std::string& path : {reply, forward, remind, templ}) {
    if (path.empty()) continue;
    items.emplace_back();
    if (!loadItem(path, items.back())) return Fail("cannot read mail file: " + path);
  }
  for (const std::string& path : forwardAttach) {
    items.emplace_back();
    if (!loadItem(path, items.back())) return Fail("cannot read mail file: " + path);
  }

  // Each mode fills data from the account and its source mail; a false result, such as a declined
  // question, ends with "stopped".
  bool ready = true;
  if (hasReply) {
    ready = ReplyMail(data, account, *items.front(), context);
  } else if (hasForward) {
    ready = ForwardMail(data, account, *items.front(), context);
  } else if (!forwardAttach.empty()) {
    std::vector<const TViewItem*> list;
    for (const auto& item : items) list.push_back(item.get());
    ready = ForwardMailsByAttach(data, account, list, context);
  } else if (hasRemind) {
    ready = RemindMail(data, account, *items.front(), context);
  } else if (hasTemplate) {
    ready = TemplateMail(data, account, *items.front(), context);
  } else {
    ready = NewMail(data, account, context);
  }
  if (!ready) return Fail("stopped");

  // Options are applied after the mode, so they override its prepared values, while --to, --cc and
  // --bcc are appended to the lists the mode filled.
  if (hasFrom) data.From = from;
  if (hasSubject) data.Subject = subject;
  if (urgent) data.Urgent = true;
  data.ToList.insert(data.ToList.end(), to.begin(), to.end());
  data.CcList.insert(data.CcList.end(), cc.begin(), cc.end());
  data.BccList.insert(data.BccList.end(), bcc.begin(), bcc.end());
  // Only captions given on the command line replace the mode's choice; empty ones leave it
  // unchanged.
  for (const auto& [given, target] :
       {std::pair{&captions.SubjectEncoding, &data.SubjectEncoding}, std::pair{&captions.TextEncoding, &data.TextEncoding},
        std::pair{&captions.FilenameEncoding, &data.FilenameEncoding},
        std::pair{&captions.FileExtProtection, &data.FileExtProtection}})
    if (!given->empty()) *target = *given;
  if (!bodyFile.empty()) {
    std::string bytes;
    if (!ReadWholeFile(bodyFile, bytes)) return Fail("cannot read body file: " + bodyFile);
    // The body file is split into lines and put before the prepared body, so a reply's quote stays
    // below the typed text.
    std::vector<std::string> lines = SplitTextLines(bytes);
    // The typed text goes above what the mode prepared (signature, quote).
    data.Body.insert(data.Body.begin(), lines.begin(), lines.end());
  }
  for (const std::string& path : attach) {
    bool ok = false;
    // The first attachment that cannot be read ends the command; no mail is built.
    TAttachFile file(path, &ok);
    if (!ok) return Fail("ファイルの読込みエラー\n" + path);
    data.Attachments.push_back(std::move(file));
  }

  // rfind('*', 0) == 0 tests whether the result starts with '*', which counts as failure and gives
  // exit status 1.
  if (save) return SaveAsTemplate(data, dialogs, saveFolder).rfind('*', 0) == 0 ? 1 : 0;
  if (send) {
    // The same send session as the compose window, on this thread.
    TSendOutcome outcome = SendComposed(data, dialogs, context.DebugMode);
    if (outcome.sent) {
      // The recipient count printed comes from SendRecipients over the final data.
      std::cerr << "sent to " << SendRecipients(data, context.DebugMode).size() << " recipient(s)\n";
      // The copy is kept apart: failing to store it does not undo the send.
      const TSentCopyResult copy = StoreSentCopy(outcome.transmitted, SentFolderOf(data.Account));
      std::cerr << (copy.stored ? "sent copy: " + copy.path : "warning: " + copy.error) << "\n";
      return 0;
    }
    // A stop message from the session is shown in place of the run's own message.
    if (!outcome.stopped.empty()) return Fail(outcome.stopped);
    return Fail("送信できませんでした: " + outcome.run.Message());
  }
  // Printing checks the headers first; a problem ends with status 1 before anything reaches
  // stdout.
  if (std::string problem = CheckHeaderInput(data); !problem.empty()) return Fail(problem);
  std::vector<std::string> lines;
  BuildMessageLines(data, lines);
  // Lines end with CRLF, as in a transmitted message; a failed write to stdout gives status 1.
  for (const std::string& line : lines) std::cout << line << "\r\n";
  return std::cout.good() ? 0 : 1;
}

// Registered during static initialisation, like every sub-command.
const TCliRegistrar kRegistrar({"compose",
                                "compose [--reply F|--forward F|--forward-attach F...|--remind F|--template F] "
                                "--account FILE [--from A] [--to A]... [--cc A]... [--bcc A]... [--subject T] "
                                "[--body-file F] [--attach F]... [--subject-encoding C] [--text-encoding C] "
                                "[--filename-encoding C] [--ext-protection C] [--urgent] [--send [--password-fd N] | "
                                "--save FOLDER]",
                                RunCompose});

}  // namespace
}  // namespace brevilo::cli
