// How a new, reply, forward, remind or template mail is filled from a stored
// message and the current account. Every question goes through IUserDialogs.
// An entry point returns false when the user stopped it (nothing to show).
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/ComposeData.h"
#include "mail/MailDate.h"
#include "mail/TextFile.h"  // SplitTextLines
#include "mail/UserDialogs.h"
#include "mail/ViewItem.h"

namespace brevilo {

// The pseudo display name of the Cc entry that sends a copy to oneself.
inline constexpr const char* kSentRecordName = "#送信記録";

// What an entry point needs besides the item and the account.
struct TComposeContext {
  IUserDialogs* Dialogs = nullptr;
  bool AddSent = false;         // Cc a copy to the sender (new, reply, forward)
  bool ForwardReplyTo = false;  // forwards and reminders carry the source sender as Reply-To
  bool ShiftHeld = false;       // the command started with Shift: offer an unquoted copy
  bool DebugMode = false;
  TDateTime Now = 0;            // 0: the current local time
};

// Common start: From list from the account (first entry chosen), options by
// the account's captions, every other field empty.
void PrepareWindow(TComposeData& data, const TEMailAccount& account);

// The source subject without a leading mailing-list tag of the account's patterns.
std::string FilteredSubject(std::string_view subject, std::string_view mlPrefix);
std::string ReplySubject(std::string_view filtered);    // "Re:" + s unless it starts with "Re:"
std::string ForwardSubject(std::string_view filtered);  // "Fwd:" + s unless "Fw:" / "Fwd:"

// The block that names the source mail, ending in the 44-hyphen line.
std::vector<std::string> SourceMailBlock(const TViewItem& item);
// Lines of text with "> " (">" before a ">") in front when quote is set.
std::vector<std::string> QuoteLines(std::string_view text, bool quote);

// Attachments made from the named application/image/audio/video leaves of a
// stored mail, depth first. Unnamed leaves are skipped (noted in debug mode).
std::vector<TAttachFile> SourceAttachments(const std::string& fileName, const TComposeContext& context);

bool NewMail(TComposeData& data, const TEMailAccount& account, const TComposeContext& context);
bool ReplyMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item,
               const TComposeContext& context);
bool ForwardMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item,
                 const TComposeContext& context);
bool ForwardMailByAttach(TComposeData& data, const TEMailAccount& account, const TViewItem& item,
                         const TComposeContext& context);
bool ForwardMailsByAttach(TComposeData& data, const TEMailAccount& account, const std::vector<const TViewItem*>& items,
                          const TComposeContext& context);
bool RemindMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item,
                const TComposeContext& context);
bool TemplateMail(TComposeData& data, const TEMailAccount& account, const TViewItem& item,
                  const TComposeContext& context);

// The ways into a compose window.
// Reply answers the sender and copies the other recipients (reply to all);
// ReplySender answers the sender alone.
enum class TComposeKind { New, Reply, Forward, ForwardByAttach, Remind, SendAgain, ReplySender };
// Fills data by kind from the items (the first one, or all for a forward as
// attachments); no item gives a new mail. False when the user stopped it.
bool ComposeFor(TComposeKind kind, TComposeData& data, const TEMailAccount& account,
                const std::vector<const TViewItem*>& items, const TComposeContext& context);

// Index of the chosen item or -1 (an empty cancel caption means no cancel button).
int ChooseFromList(IUserDialogs& dialogs, const std::string& caption, const std::string& prompt,
                   const std::vector<std::string>& items, const std::string& cancelCaption);
// Blocks of non-empty lines; with at most one block the text itself, else the
// chosen blocks (trimmed) joined by one empty line, "" when cancelled.
std::string ChooseBlocks(IUserDialogs& dialogs, const std::string& caption, const std::string& prompt,
                         const std::string& text, bool presetMode, const std::string& cancelCaption);
// The signature text to insert ("%DATE%" replaced by today), "" for none.
std::string ChooseSignature(IUserDialogs& dialogs, const std::string& title, const std::string& signatures,
                            TDateTime now);

// The lines of a template file for data: four private lines, "Date:" and the
// message with the body (today's date optionally replaced by "%DATE%").
std::vector<std::string> TemplateLines(TComposeData& data, IUserDialogs& dialogs, TDateTime now);
// Stores the template through store (the main window's store operation, which
// also lists the new item) and tells the user; returns the stored path ("*..."
// when it failed).
using TMessageStore = std::function<std::string(std::string_view text)>;
std::string SaveAsTemplate(TComposeData& data, IUserDialogs& dialogs, const TMessageStore& store, TDateTime now = 0);
// The same into a plain folder.
std::string SaveAsTemplate(TComposeData& data, IUserDialogs& dialogs, const std::string& folder, TDateTime now = 0);

// "yyyy/mm/dd" of a local date-time.
std::string DayText(TDateTime t);

}  // namespace brevilo
