/*
 * Builds the server mailbox window's texts from plain values: the check interval read from its
 * entry, the new-mail notice with its check time, the caption and the status bar.
 */
#include "transport/MailboxTexts.h"

namespace brevilo {

int CheckPeriodMinutes(const std::string& entry) {
  int minutes = 0;
  for (char c : entry) {
    if (c < '0' || c > '9') break;
    // Growth stops once minutes reaches 100000, so a long digit run cannot overflow: "9999999"
    // yields 999999, and "12分" yields 12.
    if (minutes < 100000) minutes = minutes * 10 + (c - '0');
  }
  return minutes;
}

std::string FormatTimeOfDay(TDateTime t) { return FormatDateTime(t).substr(11); }

std::string NewMailNoticeText(int count, TDateTime now) {
  const std::string countText = count < 20 ? std::to_string(count) + "通" : std::string("20通以上");
  return "未ダウンロードのメールが\r\n" + countText + " あります" + "\r\n\r\n" + "(checked at " +
         FormatTimeOfDay(now) + ")";
}

std::string MailboxCaption(const TEMailAccount& account) {
  return "サーバーにあるメールのリスト: \"" + account.DispName + "\" (" + account.POP3Host + ":" +
         std::to_string(account.POP3Port) + ")";
}

std::string MailboxStatusText(long selected, long rows) {
  return "SelCount = " + std::to_string(selected) + " / " + std::to_string(rows);
}

}  // namespace brevilo
