/*
 * Keeps a sent mail. The sent folder is taken from the account setting, or a default folder inside
 * the data folder. The transmitted lines are rebuilt as CRLF text and written as a new message
 * file in that folder. A failed write is reported as a Japanese message in the result instead of
 * failing the send. A second send of the same mail goes ahead only after the user answers Yes.
 */
#include "compose/SentCopy.h"

#include <cerrno>
#include <cstring>

#include "accounts/DataFolder.h"
#include "mail/HeaderAccess.h"
#include "mail/MailFileName.h"
#include "mail/TextFile.h"

namespace brevilo {

std::string SentFolderOf(const TEMailAccount& account) {
  const std::string chosen = TrimBytes(account.SentFolder);
  // A setting made only of blanks counts as unset.
  return chosen.empty() ? JoinPath(DataFolder(), kDefaultSentFolderName) : chosen;
}

std::string TransmittedText(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    std::vector<std::string> parts = SplitTextLines(line);
    // A line that SplitTextLines splits into nothing still gives one bare CRLF, so blank body
    // lines are kept.
    if (parts.empty()) parts.emplace_back();
    for (const std::string& part : parts) {
      out += part;
      out += "\r\n";
    }
  }
  return out;
}

TSentCopyResult StoreSentCopy(const std::string& text, const std::string& folder) {
  TSentCopyResult result;
  if (!CreateFolders(folder)) {
    result.error = "送信済みメールを保存できません: フォルダ \"" + folder + "\" を作成できません (" +
                   std::strerror(errno) + ")。\r\nアカウント設定の送信済みフォルダを確認してください。";
    return result;
  }
  const std::string stored = SaveMessageToFolder(text, folder);
  // SaveMessageToFolder answers with the stored path. An empty answer or one starting with
  // "*ERROR*" is treated as a failed write.
  if (stored.empty() || stored.rfind("*ERROR*", 0) == 0) {
    result.error = "送信済みメールを保存できません: \"" + folder +
                   "\" に書き込めませんでした。\r\n保存先の空き容量や権限を確認してください。";
    return result;
  }
  result.stored = true;
  result.path = stored;
  return result;
}

std::string SendAgainQuestion(int timesSent) {
  return "このメールは送信済みです（" + std::to_string(timesSent) + "回）。\r\nもう一度送信しますか？";
}

bool ConfirmSendAgain(IUserDialogs& dialogs, int timesSent) {
  // With no earlier send, nothing is asked.
  if (timesSent <= 0) return true;
  return dialogs.MessageBox({SendAgainQuestion(timesSent), kSendAgainTitle, TDialogButtons::YesNo,
                             TDialogIcon::Question, TDialogResult::No}) == TDialogResult::Yes;
}

}  // namespace brevilo
