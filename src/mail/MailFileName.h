// File names of stored messages: the compact date code used when a message is
// stored, the readable names used for copies, and the clean-up of subjects.
#pragma once
#include <string>
#include <string_view>

#include "mail/MailDate.h"

namespace brevilo {

class TViewItem;

// Stores a message in folder under its compact name and returns the full path,
// or "*ERROR*: " + path when it could not be written. The file's times become
// the delivery date. The same message stored again replaces its file; a
// different message whose name is taken is kept as "<name> (2).eml", (3), ...
std::string SaveMessageToFolder(const char* bytes, size_t count, const std::string& folder);
std::string SaveMessageToFolder(std::string_view bytes, const std::string& folder);

// Compact name without folder: date code "." cleaned subject ".eml".
std::string CompactMailFileName(std::string_view headerBytes);
// Date code of a local date-time: year mod 100, month letter, two-digit day,
// hour letter, three base-26 letters for the moment within the hour.
std::string CompactDateCode(TDateTime delivered);
// First 40 UTF-16 units of the subject, forbidden characters as "_"; with
// foldAccents also wave dash / minus sign as "-" and accented Latin letters
// folded to their base letter.
std::string CleanSubjectForFileName(std::string_view subject, bool foldAccents);

// "yyyymmdd.hhnnss.<subject>.eml" from the item's delivery date and subject
// with the first matching list prefix removed.
std::string StandardFileName(const TViewItem& item, std::string_view prefixPatterns);
// "yyyymmdd.<subject>.eml".
std::string DayFileName(const TViewItem& item, std::string_view prefixPatterns);

// The subject without the tag matched by the first matching pattern of the
// comma list (digits in a pattern stand for any run of digits).
std::string StripListPrefix(std::string_view subject, std::string_view prefixPatterns);
// 1-based byte position in subject just after the tag matched by pattern, or -1.
int MatchListPrefix(std::string_view pattern, std::string_view subject);

}  // namespace brevilo
