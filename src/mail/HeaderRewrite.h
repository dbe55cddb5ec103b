// Replacing or adding one header field inside a stored message file.
#pragma once
#include <string>
#include <string_view>

#include "mail/MailDate.h"

namespace brevilo {

// Rewrites the header of the file at path: unless keepExisting, every field
// starting with fieldName (ASCII case-insensitive, with its continuation lines)
// is removed; a non-empty value adds the line fieldName + value at the end of
// the header. Header lines are written with CR LF, the body byte for byte.
// The new file replaces the old one only once it is completely on disk; a file
// that cannot be read or has no blank line is left alone. A date other than 0
// becomes the file's access and write time. True when the new file is in place.
bool RewriteHeaderField(const std::string& path, std::string_view fieldName, std::string_view value,
                        bool keepExisting, TDateTime date);

// The rewrite on bytes held in memory; false when they have no header block.
bool RewriteHeaderBytes(std::string_view data, std::string_view fieldName, std::string_view value,
                        bool keepExisting, std::string& out);

}  // namespace brevilo
