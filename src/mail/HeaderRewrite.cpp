/*
 * Rewrites one header field first in memory, then on disk. RewriteHeaderBytes finds the blank line
 * with FindHeaderBlockEnd, copies the header lines except the fields to drop, appends the new
 * field and then the body unchanged. RewriteHeaderField reads the whole file, runs that rewrite
 * and hands the result to an atomic writer, so nothing is written when the read or the rewrite
 * fails.
 */
#include "mail/HeaderRewrite.h"


#include "mail/AtomicFile.h"
#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"

namespace brevilo {

bool RewriteHeaderBytes(std::string_view data, std::string_view fieldName, std::string_view value,
                        bool keepExisting, std::string& out) {
  size_t headerEnd = 0, bodyStart = 0;
  if (!FindHeaderBlockEnd(data, headerEnd, bodyStart)) return false;
  THeaderLines lines = SplitHeaderLines(data.substr(0, headerEnd));

  out.clear();
  out.reserve(data.size() + fieldName.size() + value.size() + 64);
  bool dropping = false;
  for (const auto& line : lines) {
    // A line starting with space or tab continues the field above and keeps that field's dropping
    // decision; only a new field line decides again, so a folded field goes out whole.
    bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) dropping = !keepExisting && AsciiStartsWithIgnoreCase(line, fieldName);
    if (dropping) continue;
    out += line;
    out += "\r\n";
  }
  if (!value.empty()) {
    out += fieldName;
    // A line break in the value would end the header early or forge fields.
    for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
    out += "\r\n";
  }
  // This is the blank line that ends the header; the body resumes at bodyStart, so any further
  // empty lines stay in the body.
  out += "\r\n";
  out.append(data.substr(bodyStart));
  return true;
}

bool RewriteHeaderField(const std::string& path, std::string_view fieldName, std::string_view value,
                        bool keepExisting, TDateTime date) {
  std::string data;
  if (!ReadWholeFile(path, data)) return false;
  std::string rewritten;
  if (!RewriteHeaderBytes(data, fieldName, value, keepExisting, rewritten)) return false;

  TAtomicFileWriter writer(path);
  // With date 0 the writer keeps its own times; otherwise one instant in whole seconds serves as
  // both access and write time.
  if (date != 0) {
    const timespec t{LocalDateTimeToUnix(date), 0};
    writer.SetTimes(t, t);
  }
  return writer.Write(rewritten) && writer.Commit();
}

}  // namespace brevilo
