/*
 * Fills a TComposeData for each way of opening a compose window from a stored message, asking
 * questions through the context's IUserDialogs. Each entry point resets the data through
 * PrepareWindow, then sets recipients, threading headers, subject, body lines and attachments in
 * its own order. ComposeFor dispatches by kind and gives a new mail when no item is passed. Shared
 * helpers split stored address lists into trimmed entries, compare addresses by lowercased bare
 * local@domain, build the quoted source block and collect attachments from the source's MIME tree.
 * Templates become message lines handed to a store callback that returns the stored path.
 */
#include "compose/ComposeRules.h"

#include <algorithm>
#include <cstdio>

#include "compose/MessageBuilder.h"
#include "mail/Address.h"
#include "mail/HeaderAccess.h"
#include "mail/HtmlScreen.h"
#include "mail/MailFileName.h"
#include "mail/MimePart.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {

namespace {

// A Now of 0 means the current local time; a fixed Now makes date replacements repeatable.
TDateTime NowOf(const TComposeContext& c) { return c.Now != 0 ? c.Now : NowLocal(); }

// The quoted split keeps commas inside quoted display names; entries are trimmed and blank ones
// dropped, so " a@x , ,b@y" gives {"a@x","b@y"}.
std::vector<std::string> AddressEntries(std::string_view stored) {
  std::vector<std::string> list;
  SplitQuoted(',', list, stored, true);
  std::vector<std::string> out;
  for (auto& e : list) {
    std::string t = TrimBytes(e);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string FirstEntry(std::string_view stored) {
  auto list = AddressEntries(stored);
  return list.empty() ? "" : list.front();
}

std::string BareLower(std::string_view entry) {
  TMailAddress a;
  if (!ParseAddress(entry, a)) return AsciiLower(TrimBytes(entry));
  return AsciiLower(a.local + "@" + a.domain);
}

void ReplaceFirst(std::string& text, const std::string& what, const std::string& with) {
  size_t p = text.find(what);
  if (p != std::string::npos) text.replace(p, what.size(), with);
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  // An empty pattern would match at every position without end.
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement containing the pattern is not
  // matched again: "a" to "aa" in "aa" gives "aaaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
    text.replace(p, what.size(), with);
}

bool Ask(const TComposeContext& c, const std::string& text, const std::string& title,
         TDialogResult defaultButton = TDialogResult::No) {
  // The default button is No, so pressing Enter declines.
  return c.Dialogs->MessageBox({text, title, TDialogButtons::YesNo, TDialogIcon::Question, defaultButton}) ==
         TDialogResult::Yes;
}

// Asked when the command started with Shift; true copies the lines with quote marks.
bool QuoteChoice(const TComposeContext& c, const char* title) {
  // Without Shift nothing is asked and lines are always quoted; with Shift, Yes to the unquoted
  // copy turns quoting off.
  if (!c.ShiftHeld) return true;
  return !Ask(c, "引用記号を付けずに元メール本文をコピーしますか？", title);
}

void AddSentRecord(TComposeData& data, const TComposeContext& c) {
  // Only the address of the chosen From is kept, under the pseudo name kSentRecordName.
  if (c.AddSent) data.CcList.push_back(FormatAddress(kSentRecordName, AddressOf(data.From)));
}

// Reply-To of forwards and reminders: the source's Reply-To, else its From.
void ForwardReplyTo(TComposeData& data, const TViewItem& item, const TComposeContext& c) {
  if (!c.ForwardReplyTo) return;
  // Only the first Reply-To entry is used, and the first From entry when Reply-To is blank.
  data.ReplyTo = FirstEntry(item.ReplyTo);
  if (data.ReplyTo.empty()) data.ReplyTo = FirstEntry(item.From);
}

void AppendSignature(TComposeData& data, const TEMailAccount& account, const TComposeContext& c, const char* title) {
  // The two empty lines are added even when no signature follows.
  data.Body.push_back("");
  data.Body.push_back("");
  if (TrimView(account.SMTPSignature).empty()) return;
  std::string signature = ChooseSignature(*c.Dialogs, title, account.SMTPSignature, NowOf(c));
  // An empty choice (cancelled or no block chosen) leaves just the two empty lines.
  if (signature.empty()) return;
  for (auto& line : SplitTextLines(signature)) data.Body.push_back(std::move(line));
}

// Two empty lines, signature, one empty line, source block, copied body.
void QuotedBody(TComposeData& data, const TEMailAccount& account, const TViewItem& item, const TComposeContext& c,
                const char* signatureTitle, bool quote) {
  // Steps run in this order: signature, a blank line, the source block, then the copied body.
  AppendSignature(data, account, c, signatureTitle);
  data.Body.push_back("");
  for (auto& line : SourceMailBlock(item)) data.Body.push_back(std::move(line));
  for (auto& line : QuoteLines(MessageTextOfFile(item.FileName), quote)) data.Body.push_back(std::move(line));
}

void AttachedMailNote(TComposeData& data) {
  data.Body.push_back("");
  data.Body.push_back("* Original email is attached to this mail. *");
  data.Body.push_back("* 元のメールは、このメールに添付されています。 *");
}

TAttachFile MailAsAttachment(const TViewItem& item, const TEMailAccount& account) {
  TAttachFile file(item.FileName);  // an unreadable mail is attached empty
  // The basename taken from the stored path is replaced by the name DayFileName builds from the
  // item and the list prefix.
  file.FileName = DayFileName(item, account.MLPreFix);
  return file;
}

void CollectParts(const TMimePart& part, std::vector<TAttachFile>& out, const TComposeContext& c) {
  // Multipart containers recurse in child order, so attachments come out depth first.
  if (part.IsMultipart()) {
    for (const auto& child : part.Children()) CollectParts(*child, out, c);
    return;
  }
  if (part.ContentKind() != TMimeContentKind::Body) return;
  std::string type = TrimBytes(part.ContentType());
  bool wanted = false;
  for (const char* prefix : {"application/", "image/", "audio/", "video/"})
    wanted = wanted || AsciiStartsWithIgnoreCase(type, prefix);
  if (!wanted) return;
  std::string name = part.AttachmentFileName();
  // The Content-Type name parameter is used when the part gives no attachment file name.
  if (name.empty()) name = part.NameParam();
  if (name.empty()) {
    // The debug box needs both DebugMode and a dialog object; otherwise an unnamed part is dropped
    // silently.
    if (c.DebugMode && c.Dialogs) {
      std::string header;
      for (const auto& line : part.Header) header += std::string(line) + "\r\n";
      c.Dialogs->MessageBox({"DEBUG\r\nFailed to get Filename from Part\r\nPart.Header = " + header, "DEBUG"});
    }
    return;
  }
  TAttachFile file;
  file.FilePath = name;
  file.FileName = name;
  part.DecodeBodyTo(file.Data);
  out.push_back(std::move(file));
}

}  // namespace

std::string DayText(TDateTime t) {
  TCalendar c = DecodeDateTime(t);
  char buffer[32];
  // Zero-padded yyyy/mm/dd; this is the form that replaces %DATE% and that TemplateLines searches
  // the body for.
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", c.year, c.month, c.day);
  return buffer;
}

void PrepareWindow(TComposeData& data, const TEMailAccount& account) {
  // The full reset discards every earlier field before the account copy is taken.
  data = TComposeData();
  data.Account = account;
  ApplyAccountOptions(data, account);
}

std::string FilteredSubject(std::string_view subject, std::string_view mlPrefix) {
  return StripListPrefix(subject, mlPrefix);
}

std::string ReplySubject(std::string_view s) {
  // The test ignores case and needs no space: "RE: x" is kept as is, "x" becomes "Re:x".
  if (AsciiStartsWithIgnoreCase(s, "Re:")) return std::string(s);
  return "Re:" + std::string(s);
}

std::string ForwardSubject(std::string_view s) {
  // "FW: x" is kept as is, "x" becomes "Fwd:x".
  if (AsciiStartsWithIgnoreCase(s, "Fw:") || AsciiStartsWithIgnoreCase(s, "Fwd:")) return std::string(s);
  return "Fwd:" + std::string(s);
}

std::vector<std::string> QuoteLines(std::string_view text, bool quote) {
  std::vector<std::string> lines = SplitTextLines(text);
  if (quote)
    for (auto& line : lines) line.insert(0, !line.empty() && line[0] == '>' ? ">" : "> ");
  return lines;
}

std::vector<std::string> SourceMailBlock(const TViewItem& item) {
  std::vector<std::string> block;
  block.push_back("----(original message; " + FormatDateTime(item.DeliveredDate) + ")--------");
  block.push_back(" subject: " + item.Subject);
  // The first entry follows the label and each further entry gets its own line indented four
  // spaces: " from: a" then "    b"; with no entries only the label is written.
  auto list = [&](const char* label, std::string_view stored) {
    auto entries = AddressEntries(stored);
    std::string line = label;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) {
        block.push_back(line);
        line = "    ";
      }
      line += entries[i];
    }
    block.push_back(line);
  };
  list(" from: ", item.From);
  list(" to: ", item.To);
  // From and To lines are always written; the Cc line only when Cc is not blank.
  if (!TrimView(item.Cc).empty()) list(" cc: ", item.Cc);
  block.push_back(std::string(44, '-'));
  return block;
}

std::vector<TAttachFile> SourceAttachments(const std::string& fileName, const TComposeContext& context) {
  TMimePart root;
  TMimePartBuilder builder(root);
  std::vector<TAttachFile> out;
  // A file that cannot be parsed yields no attachments instead of failing the caller.
  if (!builder.BuildFromFile(fileName)) return out;
  CollectParts(root, out, context);
  return out;
}

namespace {

// The thread of the answered message: its "References:", else its
// In-Reply-To; a reply's References are these and the answered id.
std::string SourceReferences(const TViewItem& item) {
  std::string references;
  // Items in an archive are not read here, so they always fall back to the stored In-Reply-To.
  if (!item.InArchive) references = FindHeader(SplitHeaderLines(ReadHeaderBlock(item.FileName)), "References:", true);
  return references.empty() ? item.InReplyTo.str() : references;
}

}  // namespace

bool NewMail(TComposeData& data, const TEMailAccount& account, const TComposeContext& c) {
  PrepareWindow(data, account);
  // A new mail gets the blank lines and signature only when the account has a signature, so it may
  // start with an empty body.
  if (!TrimView(account.SMTPSignature).empty()) AppendSignature(data, account, c, "新規メールの作成");
  AddSentRecord(data, c);
  return true;
}

bool ReplyMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item, const TComposeContext& c) {
  // Asked before PrepareWindow, so the Shift question comes before any other dialog.
  const bool quote = QuoteChoice(c, "返信メール");
  PrepareWindow(data, account);
  data.InReplyTo = item.MessageId;
  data.References = SourceReferences(item);

  const auto from = AddressEntries(item.From);
  const auto replyTo = AddressEntries(item.ReplyTo);
  // The choice is offered only when Reply-To exists and its first address differs from From's
  // first by bare, case-insensitive comparison.
  if (!replyTo.empty() && (from.empty() || BareLower(replyTo.front()) != BareLower(from.front()))) {
    int chosen = ChooseFromList(*c.Dialogs, "返信メールの作成",
                                "返信先は、Reply-To 宛てにしますか？\r\nそれとも、From 宛てにしますか？",
                                {"(Reply-To)," + item.ReplyTo, "(From)," + item.From}, "");
    // Index 1 is the From line; any other result, including -1, answers Reply-To.
    if (chosen == 1) {
      data.ToList = from;
    } else {
      data.ToList = replyTo;
      if (!from.empty() &&
          Ask(c, "元メールの From: の\r\n" + JoinCrLf(from) + "\r\n" + "を返信メールの Cc: に加えますか？", "Reply Mail"))
        data.CcList = from;
    }
  } else {
    data.ToList = from;
  }

  // Reply to all: the source's To and Cc entries are appended to Cc.
  for (auto& e : AddressEntries(item.To)) data.CcList.push_back(std::move(e));
  for (auto& e : AddressEntries(item.Cc)) data.CcList.push_back(std::move(e));
  const std::string own = BareLower(data.From);
  // The walk runs backwards so an erase never shifts an unvisited entry. Blank addresses, one's
  // own From and anything already in To are removed; duplicates within Cc remain.
  for (size_t i = data.CcList.size(); i-- > 0;) {
    const std::string bare = BareLower(data.CcList[i]);
    bool drop = bare.empty() || bare == own;
    for (const auto& to : data.ToList) drop = drop || bare == BareLower(to);
    if (drop) data.CcList.erase(data.CcList.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The sent record is added after the filter, which would otherwise drop it as one's own address.
  AddSentRecord(data, c);
  // The list tag is stripped first, so the "Re:" test sees the real start of the subject.
  data.Subject = ReplySubject(FilteredSubject(item.Subject, account.MLPreFix));
  QuotedBody(data, account, item, c, "返信メールの作成", quote);
  return true;
}

bool ForwardMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item, const TComposeContext& c) {
  const bool quote = QuoteChoice(c, "転送メール");
  PrepareWindow(data, account);
  ForwardReplyTo(data, item, c);
  data.InReplyTo = item.MessageId;
  data.References = SourceReferences(item);
  data.Subject = ForwardSubject(FilteredSubject(item.Subject, account.MLPreFix));
  AddSentRecord(data, c);
  QuotedBody(data, account, item, c, "転送メールの作成", quote);
  // Any attachments are replaced by the source's named parts.
  data.Attachments = SourceAttachments(item.FileName, c);
  return true;
}

namespace {

constexpr const char* kScriptWarningTitle = "【警告】Scriptが疑われる文字列の検出";

bool Continue(const TComposeContext& c, const std::string& text) {
  return c.Dialogs->MessageBox({text + "\r\n\r\nメール転送の操作を継続しますか？", kScriptWarningTitle,
                                TDialogButtons::OkCancel, TDialogIcon::Warning, TDialogResult::Cancel}) ==
         TDialogResult::Ok;
}

}  // namespace

bool ForwardMailByAttach(TComposeData& data, const TEMailAccount& account, const TViewItem& item,
                         const TComposeContext& c) {
  std::string html;
  // A positive result is a set of ScreenScript* bits; zero or less proceeds without a warning.
  int screen = ScreenHtmlForForward(item, html);
  if (screen > 0) {
    std::vector<std::string> findings;
    if (screen & ScreenScriptStart) findings.push_back("\"<script\"");
    if (screen & ScreenScriptEnd) findings.push_back("\"/script>\"");
    if (screen & ScreenJavascriptLink) findings.push_back("\"href=\"javascript:～\"");
    // Asked before PrepareWindow, so cancelling (the default button) returns false with data
    // untouched.
    if (!Continue(c, "【警告】添付ファイルで転送する元メールの\r\nHTMLパートに Script が疑われる文字列、\r\n  " +
                         JoinCrLf(findings) + "\r\n" + "検出されました"))
      return false;
  }
  PrepareWindow(data, account);
  ForwardReplyTo(data, item, c);
  data.InReplyTo = item.MessageId;
  data.References = SourceReferences(item);
  data.Subject = ForwardSubject(FilteredSubject(item.Subject, account.MLPreFix));
  AddSentRecord(data, c);
  AppendSignature(data, account, c, "転送メールの作成");
  data.Body.push_back("");
  for (auto& line : SourceMailBlock(item)) data.Body.push_back(std::move(line));
  AttachedMailNote(data);
  data.Attachments.push_back(MailAsAttachment(item, account));
  return true;
}

bool ForwardMailsByAttach(TComposeData& data, const TEMailAccount& account, const std::vector<const TViewItem*>& items,
                          const TComposeContext& c) {
  // With several mails, no Reply-To, threading headers or subject are set, unlike the single-mail
  // path.
  if (items.empty()) return NewMail(data, account, c);
  if (items.size() == 1) return ForwardMailByAttach(data, account, *items.front(), c);
  int flagged = 0;
  for (const TViewItem* item : items) {
    std::string html;
    // Only the count of flagged mails is used; the screened HTML is discarded.
    if (ScreenHtmlForForward(*item, html) > 0) ++flagged;
  }
  // One warning covers all flagged mails, and cancelling leaves data untouched.
  if (flagged > 0 && !Continue(c, "【警告】添付ファイルで転送する元メールのうち\r\n" + std::to_string(flagged) +
                                      "個のメールのHTMLパートに Script が疑われる文字列が検出されました"))
    return false;
  PrepareWindow(data, account);
  AddSentRecord(data, c);
  AppendSignature(data, account, c, "転送メールの作成");
  data.Body.push_back("");
  data.Body.push_back("----(original messages; " + std::to_string(items.size()) + " mails)----");
  data.Body.push_back(std::string(44, '-'));
  AttachedMailNote(data);
  for (const TViewItem* item : items) data.Attachments.push_back(MailAsAttachment(*item, account));
  return true;
}

bool RemindMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item, const TComposeContext& c) {
  const bool quote = QuoteChoice(c, "Remindメール");
  PrepareWindow(data, account);
  ForwardReplyTo(data, item, c);
  data.InReplyTo = item.MessageId;
  data.References = SourceReferences(item);
  // A reminder goes to the source's own To and Cc, not to its sender.
  data.ToList = AddressEntries(item.To);
  data.CcList = AddressEntries(item.Cc);
  data.Subject = "Remind:" + FilteredSubject(item.Subject, account.MLPreFix);
  QuotedBody(data, account, item, c, "リマインドメールの作成", quote);
  auto parts = SourceAttachments(item.FileName, c);
  // The question is asked only when the source has named parts; No leaves the mail without
  // attachments.
  if (!parts.empty() && Ask(c, "元メールの添付ファイルを添付しますか？", "Remind Mail")) data.Attachments = std::move(parts);
  return true;
}

bool TemplateMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item, const TComposeContext& c) {
  PrepareWindow(data, account);
  data.ReplyTo = FirstEntry(item.ReplyTo);
  // The source's own In-Reply-To is copied rather than its Message-ID, so the resent mail takes
  // the same place in the thread.
  data.InReplyTo = item.InReplyTo;
  data.References = SourceReferences(item);
  data.ToList = AddressEntries(item.To);
  data.CcList = AddressEntries(item.Cc);
  data.Subject = FilteredSubject(item.Subject, account.MLPreFix);
  std::string body = MessageTextOfFile(item.FileName);
  const std::string today = DayText(NowOf(c));
  // When %DATE% is present, only its first occurrence is replaced, and only on Yes. Otherwise the
  // first occurrence of the source's delivery day may be updated, if that day is not today.
  if (body.find("%DATE%") != std::string::npos) {
    if (Ask(c, "本文中の \"%DATE%\" を \"" + today + "\"(今日)に置換しますか?", "日付の自動入力"))
      ReplaceFirst(body, "%DATE%", today);
  } else {
    const std::string sent = DayText(item.DeliveredDate);
    if (sent != today && body.find(sent) != std::string::npos &&
        Ask(c, "本文中にある最初の \"" + sent + "\"(送信日) を \"" + today + "\"(今日)に更新しますか?", "日付の更新"))
      ReplaceFirst(body, sent, today);
  }
  data.Body = SplitTextLines(body);
  data.Attachments = SourceAttachments(item.FileName, c);
  return true;
}

bool ComposeFor(TComposeKind kind, TComposeData& data, const TEMailAccount& account,
                const std::vector<const TViewItem*>& items, const TComposeContext& c) {
  // Every kind except ForwardByAttach works on the first item only.
  if (items.empty() || kind == TComposeKind::New) return NewMail(data, account, c);
  const TViewItem& item = *items.front();
  switch (kind) {
    case TComposeKind::Reply: return ReplyMail(data, account, item, c);
    case TComposeKind::ReplySender: {
      if (!ReplyMail(data, account, item, c)) return false;
      // The source's other recipients leave the Cc list; the sender and "#送信記録" stay.
      std::vector<std::string> others = AddressEntries(item.To);
      for (auto& e : AddressEntries(item.Cc)) others.push_back(std::move(e));
      // The sender is the first From entry; it stays in Cc even when it also appears among the
      // other recipients.
      const std::string sender = BareLower(AddressEntries(item.From).empty() ? "" : AddressEntries(item.From).front());
      std::erase_if(data.CcList, [&](const std::string& entry) {
        const std::string bare = BareLower(entry);
        if (bare == sender) return false;
        for (const auto& o : others)
          if (bare == BareLower(o)) return true;
        return false;
      });
      return true;
    }
    case TComposeKind::Forward: return ForwardMail(data, account, item, c);
    case TComposeKind::ForwardByAttach: return ForwardMailsByAttach(data, account, items, c);
    case TComposeKind::Remind: return RemindMail(data, account, item, c);
    case TComposeKind::SendAgain: return TemplateMail(data, account, item, c);
    case TComposeKind::New: break;
  }
  // Reached only by a kind value the switch does not handle.
  return NewMail(data, account, c);
}

int ChooseFromList(IUserDialogs& dialogs, const std::string& caption, const std::string& prompt,
                   const std::vector<std::string>& items, const std::string& cancelCaption) {
  TChooseListRequest r{caption, prompt, items, cancelCaption, false, false};
  auto chosen = dialogs.ChooseItems(r);
  // An empty selection or an index outside items gives -1.
  if (chosen.empty() || chosen.front() < 0 || chosen.front() >= static_cast<int>(items.size())) return -1;
  return chosen.front();
}

std::string ChooseBlocks(IUserDialogs& dialogs, const std::string& caption, const std::string& prompt,
                         const std::string& text, bool presetMode, const std::string& cancelCaption) {
  std::vector<std::vector<std::string>> blocks;
  bool open = false;
  // Blank lines end a block, and runs of them make no empty blocks: "a\nb\n\nc" gives {{a,b},{c}}.
  for (auto& line : SplitTextLines(text)) {
    if (line.empty()) {
      open = false;
      continue;
    }
    if (!open) blocks.emplace_back();
    open = true;
    blocks.back().push_back(std::move(line));
  }
  // Zero or one block returns the text without showing a dialog.
  if (blocks.size() <= 1) return text;
  TChooseListRequest r;
  r.caption = caption;
  r.prompt = prompt;
  r.cancelCaption = cancelCaption;
  r.multiSelect = !presetMode;
  r.presetMode = presetMode;
  for (const auto& block : blocks) r.items.push_back(JoinQuoted(block));
  std::vector<int> chosen = dialogs.ChooseItems(r);
  // Sorting and removing duplicates keeps the output in text order whatever order the dialog
  // returns; out-of-range indices are skipped below.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::string out;
  for (int i : chosen) {
    if (i < 0 || i >= static_cast<int>(blocks.size())) continue;
    if (!out.empty()) out += "\r\n\r\n";
    out += TrimBytes(JoinCrLf(blocks[static_cast<size_t>(i)]));
  }
  return out;
}

std::string ChooseSignature(IUserDialogs& dialogs, const std::string& title, const std::string& signatures,
                            TDateTime now) {
  std::string text = signatures;
  // %DATE% is replaced before splitting, so every block gets today's date.
  ReplaceAll(text, "%DATE%", DayText(now != 0 ? now : NowLocal()));
  std::vector<std::string> lines;
  // The stored signatures are a quoted comma list of lines. Rejoining them with CRLF turns empty
  // entries into the blank lines ChooseBlocks splits on.
  SplitQuoted(',', lines, text, true);
  return ChooseBlocks(dialogs, title, "メール本文に挿入する Signature を選んでください", TrimBytes(JoinCrLf(lines)),
                      false, "Signature を挿入しない(&C)");
}

std::vector<std::string> TemplateLines(TComposeData& data, IUserDialogs& dialogs, TDateTime now) {
  std::string body = JoinCrLf(data.Body);
  const std::string today = DayText(now);
  // The question is asked only when today's date occurs in the body; Yes replaces every
  // occurrence.
  if (body.find(today) != std::string::npos &&
      dialogs.MessageBox({"メール本文中の \"" + today + "\" を\"%DATE%\" に置換しますか？", "日付表示のテンプレート化",
                          TDialogButtons::YesNo, TDialogIcon::Question, TDialogResult::No}) == TDialogResult::Yes)
    ReplaceAll(body, today, "%DATE%");
  TCalendar cal = DecodeDateTime(now);
  char ms[8];
  // Milliseconds such as ".007" are appended, so templates saved within the same second get
  // different stamp lines and Message-IDs.
  std::snprintf(ms, sizeof ms, ".%03d", cal.millisecond);
  const std::string stamp = "*Saved As Template: " + FormatDateTime(now) + ms;
  std::vector<std::string> lines = {stamp, "Message-ID: " + stamp, "Memo: " + stamp, "UnOpened: Yes",
                                    "Date: " + RfcDate(now)};
  // Keep every typed line, the empty last ones included.
  std::vector<std::string> bodyLines = data.Body;
  // The body is split again only when the date replacement changed the text.
  if (body != JoinCrLf(data.Body)) bodyLines = SplitTextLines(body);
  // The template's own Date and Message-ID lines above stand for the builder's.
  const TMessageStamp templateStamp{"", "", MakeBoundary(data.Subject)};
  BuildMessageLines(data, lines, &bodyLines, &templateStamp);
  return lines;
}

std::string SaveAsTemplate(TComposeData& data, IUserDialogs& dialogs, const std::string& folder, TDateTime now) {
  return SaveAsTemplate(
      data, dialogs, [&folder](std::string_view text) { return SaveMessageToFolder(text, folder); }, now);
}

std::string SaveAsTemplate(TComposeData& data, IUserDialogs& dialogs, const TMessageStore& store, TDateTime now) {
  // One now serves both the date replacement and the stamp, so they always agree.
  if (now == 0) now = NowLocal();
  std::string text;
  for (const auto& line : TemplateLines(data, dialogs, now)) text += line + "\r\n";
  std::string stored = store(text);
  size_t slash = stored.find_last_of('/');
  std::string name = slash == std::string::npos ? stored : stored.substr(slash + 1);
  // An empty result or one starting with '*' counts as failure; on success only the part after the
  // last '/' is shown.
  if (!stored.empty() && stored[0] != '*') {
    dialogs.MessageBox({"保存しました\r\nFileName = \"" + name + "\"", "EMLファイルで保存"});
  } else {
    dialogs.MessageBox({"ERROR: 保存に失敗しました\r\nFileName = \"" + stored + "\"", "EMLファイルで保存",
                        TDialogButtons::Ok, TDialogIcon::Error});
  }
  return stored;
}

}  // namespace brevilo
