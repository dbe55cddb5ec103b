/*
 * Builds the text lines of a message's header summary. The lines come either from a loaded view
 * item's stored fields or, for a raw message, from fields decoded straight from its header lines.
 * Both paths compute the delivery delay in whole seconds and render it with DeliveryDelayText.
 */
#include "store/ReaderSummary.h"

#include <cmath>

#include "mail/Address.h"
#include "store/ReplyTree.h"

namespace brevilo {

std::string AddressListLine(std::string_view storedList) {
  std::vector<std::string> entries;
  SplitQuoted(',', entries, storedList, true);
  std::string line;
  for (size_t i = 0; i < entries.size(); ++i) line += (i ? "," : "") + entries[i];
  return line;
}

bool AddressListIsSuspicious(std::string_view storedList) {
  std::vector<std::string> entries;
  SplitQuoted(',', entries, storedList, true);
  for (const std::string& e : entries) {
    // Empty entries are passed over rather than flagged.
    if (e.empty()) continue;
    TMailAddress a;
    if (!ParseAddress(e, a)) return true;
    // Any byte above 126 in the local part or domain marks the whole list, and every byte of a
    // UTF-8 multibyte character is above 126.
    for (unsigned char c : a.local + a.domain)
      if (c > 126) return true;
  }
  return false;
}

std::vector<std::string> ReaderSummaryHead(const TViewItem& item) {
  std::vector<std::string> lines{"Subject: " + item.Subject};
  if (!item.Memo.empty()) lines.push_back("Memo: " + item.Memo);
  // Dates are day fractions, so the difference times 86400 is seconds, rounded to the nearest. A
  // message delivered 90 seconds after it was sent gives 90, shown as "  (+1:30)".
  const long long seconds = std::llround((item.DeliveredDate - item.SentDate) * 86400.0);
  lines.push_back("DateTime: " + FormatDateTime(item.DeliveredDate) + DeliveryDelayText(seconds));
  lines.push_back("From: " + AddressListLine(item.From));
  if (!item.Sender.empty()) lines.push_back("Sender: " + AddressListLine(item.Sender));
  lines.push_back("To: " + AddressListLine(item.To));
  if (!item.Cc.empty()) lines.push_back("Cc: " + AddressListLine(item.Cc));
  return lines;
}

std::vector<std::string> ReaderSummaryTail(const TViewItem& item) {
  return {"Message-Id: " + item.MessageId, "In-Reply-To: " + item.InReplyTo};
}

std::vector<std::string> RawMessageSummary(const THeaderLines& header, std::string& subject) {
  // The decoded subject is also handed back to the caller through subject.
  subject = DecodeHeaderText(FindHeader(header, "Subject:", false));
  // The true flag is used for the delivery date and false for the sent date; their difference is
  // the delay.
  const TDateTime delivered = MailDate(header, true), sent = MailDate(header, false);
  const long long seconds = std::llround((delivered - sent) * 86400.0);
  std::vector<std::string> lines{"Subject: " + subject,
                                 "DateTime: " + FormatDateTime(delivered) + DeliveryDelayText(seconds),
                                 "From: " + DecodeHeaderText(FindHeader(header, "From:", false)),
                                 "To: " + DecodeHeaderText(FindHeader(header, "To:", false))};
  std::string cc = DecodeHeaderText(FindHeader(header, "Cc:", false));
  if (!cc.empty()) lines.push_back("Cc: " + cc);
  return lines;
}

}  // namespace brevilo
