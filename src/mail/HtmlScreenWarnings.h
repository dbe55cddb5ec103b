// The texts that tell the user what the HTML screening found, for the open
// and show commands of the main window and the reader.
#pragma once
#include <string>
#include <vector>

namespace brevilo {

// The findings listed before opening a message with its associated
// application, in their fixed order; empty when nothing was found.
std::vector<std::string> OpenWarningFindings(int screenFlags);
// The warning boxes shown before the HTML part's source, one box each, in order.
std::vector<std::string> HtmlPartWarnings(int screenFlags);

}  // namespace brevilo
