// The To, Cc and Bcc boxes of the address window as lists of lines, and the
// copying of address-book rows into them with the duplicate question.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "mail/Address.h"

namespace brevilo {

class IUserDialogs;
struct TAddressBook;

enum TRecipientBox { BoxTo = 0, BoxCc = 1, BoxBcc = 2 };

// One address entry a line, as the user typed them.
using TRecipientBoxes = std::array<std::vector<std::string>, 3>;

// The address of a result row: the first field of its display text; false when it does not parse.
bool ParseRowAddress(const std::string& display, TMailAddress& address);
// A result row as the list draws it: the first field, then "," and the other fields each in double quotes.
std::string AddressRowText(const std::string& display);

// "  To: ", "  Cc: " or "  Bcc: " + address for every row whose local part and
// domain (ASCII case ignored) a box already holds; To lines first, then Cc, then Bcc.
std::vector<std::string> FindDuplicateRecipients(const TRecipientBoxes& boxes, const std::vector<TMailAddress>& rows);
// Drops, from all boxes, every line that parses to the local part and domain of one of rows.
void RemoveRecipients(TRecipientBoxes& boxes, const std::vector<TMailAddress>& rows);
// Drops the box's empty lines, then appends each row in address form.
void AppendRecipients(std::vector<std::string>& box, const std::vector<TMailAddress>& rows);

// Copies the rows (display texts; rows that are no address are ignored) into
// the target box. When a box already holds one of them the user is asked
// (Yes/No/Cancel) whether to remove those lines first. False when cancelled:
// the boxes stay as they were.
bool AddRowsToBox(TRecipientBoxes& boxes, TRecipientBox target, const std::vector<std::string>& displays,
                  IUserDialogs& dialogs);

// Each line in the book's form (TranslateAddress).
void TranslateRecipientLines(const TAddressBook& book, std::vector<std::string>& lines);

// The entries of a typed recipient field: split at ";" and at "," outside
// double quotes and angle brackets, each trimmed, empty ones dropped.
std::vector<std::string> SplitRecipientField(const std::string& text);
// Every address of the book as "name <local@domain>" (or the bare address), each once, in book order.
std::vector<std::string> RecipientCompletions(const TAddressBook& book);

// Lines of a box's text (LF or CR LF) and back.
std::vector<std::string> SplitBoxText(const std::string& text);
std::string JoinBoxText(const std::vector<std::string>& lines);

}  // namespace brevilo
