// What the reader shows above a message's parts: the header summary lines.
#pragma once
#include <string>
#include <vector>

#include "mail/HeaderAccess.h"
#include "mail/ViewItem.h"

namespace brevilo {

// "Subject: ", "Memo: " (when set), "DateTime: " with the delivery delay,
// "From: ", "Sender: " (when set), "To: ", "Cc: " (when set).
std::vector<std::string> ReaderSummaryHead(const TViewItem& item);
// "Message-Id: ", "In-Reply-To: " (after the parts).
std::vector<std::string> ReaderSummaryTail(const TViewItem& item);
// Summary of a raw message without a view item, from its root header.
std::vector<std::string> RawMessageSummary(const THeaderLines& header, std::string& subject);

// A stored address list shown as its entries joined by ",".
std::string AddressListLine(std::string_view storedList);
// True when an entry does not parse as an address or holds a character above
// code 126 in its address (the "To:"/"Cc:" line is then drawn in red).
bool AddressListIsSuspicious(std::string_view storedList);

}  // namespace brevilo
