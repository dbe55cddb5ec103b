// Texts of the server mailbox window that tests check without a window: the
// periodic check's interval and notice, the caption and the status bar.
#pragma once
#include <string>

#include "accounts/EMailAccount.h"
#include "mail/MailDate.h"

namespace brevilo {

// Leading ASCII digits of a check-period entry as minutes; 0 when none ("しない").
int CheckPeriodMinutes(const std::string& entry);
// The pop-up notice: "未ダウンロードのメールが\r\n" + count + " あります" + the check time.
std::string NewMailNoticeText(int count, TDateTime now);
// "hh:nn:ss" of a local date-time.
std::string FormatTimeOfDay(TDateTime t);
// Window caption: "サーバーにあるメールのリスト: \"name\" (host:port)".
std::string MailboxCaption(const TEMailAccount& account);
// Status bar: "SelCount = n / rows".
std::string MailboxStatusText(long selected, long rows);

}  // namespace brevilo
