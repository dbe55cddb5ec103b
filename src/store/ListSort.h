// Column orders of the message lists. Texts compare byte-wise after folding
// ASCII letters to upper case; the memo column breaks ties newest first.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "mail/ViewItem.h"

namespace brevilo {

enum class TListColumn { Subject, From, To, DateTime, Size, Memo };

// Column by its caption ("Subject", "From", "To", "DateTime", "Size", "Memo"),
// ASCII case-insensitive.
std::optional<TListColumn> ListColumnByCaption(std::string_view caption);

// Sorts by the column, ascending or descending by its key; rows with equal
// keys keep their order.
void SortItemsByColumn(std::vector<TViewItem*>& items, TListColumn column, bool descending);

// Whether a comes before b in the order SortItemsByColumn gives (false for
// equal keys): where a row joins a list already sorted by the column.
bool ComesBeforeInColumn(const TViewItem& a, const TViewItem& b, TListColumn column, bool descending);

// Whether the column's order for a sort state (1 or -1) of the list header is
// descending: state 1 lists DateTime oldest first, Subject/From/To descending,
// Size smallest first, Memo ascending; state -1 the other way round.
bool ColumnStateIsDescending(TListColumn column, int state);

}  // namespace brevilo
