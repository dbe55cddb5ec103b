// Sent and delivery dates from "Date:" and "Received:" fields.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "mail/HeaderAccess.h"

namespace brevilo {

// Days since 1899-12-30 with the time as fraction, in local time.
using TDateTime = double;

struct TCalendar {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Delivery (preferReceived) or sent date in local time; the current time when
// there is no usable date.
TDateTime MailDate(const THeaderLines& lines, bool preferReceived);
// Fixed-position parse of a "Date:" value into UTC (fields may be out of range).
TCalendar ParseDateField(std::string_view value);
// Date part of a "Received:" value into UTC; false when it does not parse.
bool ParseReceivedDate(std::string_view value, TCalendar& utc);
// "Jan".."Dec" in any case; 1 when unknown.
int MonthFromName(std::string_view name);

// Calendar helpers.
bool IsValidCalendar(const TCalendar& c);
TDateTime EncodeDateTime(const TCalendar& c);          // no zone conversion
TCalendar DecodeDateTime(TDateTime t);
TDateTime UtcCalendarToLocal(const TCalendar& utc);    // by the machine's zone rules
TDateTime NowLocal();
std::time_t LocalDateTimeToUnix(TDateTime local);
TDateTime UnixToLocalDateTime(std::time_t t);
// "yyyy/mm/dd hh:nn:ss"
std::string FormatDateTime(TDateTime t);
void AppendDateTime(std::string& out, TDateTime t);

}  // namespace brevilo
