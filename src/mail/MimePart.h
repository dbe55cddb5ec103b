// The MIME part tree of a stored message: raw header lines per part, bodies
// decoded on demand, the search for the message text and attachment names.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/HeaderAccess.h"

namespace brevilo {

enum class TMimeContentKind {
  None,      // header still open (or never ended)
  Body,      // a single part with body lines
  Children,  // a multipart part with child parts
};

class TMimePart {
 public:
  TMimePart() = default;
  virtual ~TMimePart() = default;
  TMimePart(const TMimePart&) = delete;
  TMimePart& operator=(const TMimePart&) = delete;

  // Raw header lines in order; folded lines stay separate lines.
  THeaderLines Header;

  // Empties the header and frees the content (children included).
  void Clear();

  TMimeContentKind ContentKind() const { return kind_; }
  bool IsMultipart() const { return kind_ == TMimeContentKind::Children; }
  const std::vector<std::unique_ptr<TMimePart>>& Children() const { return children_; }
  // Body bytes as they stand in the message (lines with their own breaks);
  // empty unless ContentKind() is Body.
  std::string_view BodyText() const;
  // Body lines cut at CR LF, lone CR and lone LF, without the breaks.
  std::vector<std::string_view> BodyLines() const;
  // Makes this a single part holding the given body bytes.
  void SetBody(std::string bytes);

  std::string ContentType() const;       // raw "Content-Type:" value, folded lines joined with spaces
  std::string Charset() const;           // "charset" parameter of Content-Type
  std::string Boundary() const;          // "boundary" parameter of Content-Type
  std::string TransferEncoding() const;  // "Content-Transfer-Encoding:" value
  std::string NameParam() const;         // decoded "name" parameter of Content-Type
  // UTF-8 file name from "Content-Disposition:" (RFC 2047, RFC 2231 with
  // continuations, plain); "" when none. The name is data: see AttachmentSaveName.
  std::string AttachmentFileName() const;

  // Appends the decoded body of a single part (base64, quoted-printable or as
  // it stands, each line followed by CR LF); nothing for a multipart part.
  void DecodeBodyTo(std::string& out) const;

  // Message text search; true and UTF-8 text in out when found. A multipart
  // part searches its children only when descend is true.
  bool FirstPlainText(std::string& out, bool descend) const;  // text/plain or no Content-Type
  bool FirstText(std::string& out, bool descend) const;       // any text/*; children: plain text only
  bool FirstHtml(std::string& out, bool descend) const;       // text/html

  // Appends attachment names (AttachmentFileName, else NameParam when
  // useNameParam); true when any name was added.
  bool CollectFileNames(std::vector<std::string>& list, bool useNameParam) const;

 private:
  friend class TMimePartBuilder;
  TMimeContentKind kind_ = TMimeContentKind::None;
  std::vector<std::unique_ptr<TMimePart>> children_;
  // The message bytes the body range points into, shared by the whole tree.
  std::shared_ptr<const std::string> source_;
  size_t bodyBegin_ = 0;
  size_t bodyEnd_ = 0;
  size_t headerLinesDropped_ = 0;
};

// Reads the bytes of a ZIP member named by its full name; false when it cannot.
using TArchiveMemberReader = std::function<bool(const std::string& memberName, std::string& bytes)>;

// Builds the part tree of one message under a root part given by the caller.
class TMimePartBuilder {
 public:
  // Hostile mail limits: deeper multiparts keep their content as body text,
  // further boundary lines count as ordinary lines, further header lines are dropped.
  static constexpr size_t MaxDepth = 64;
  static constexpr size_t MaxParts = 10000;
  static constexpr size_t MaxHeaderLines = 10000;

  // Clears the root.
  explicit TMimePartBuilder(TMimePart& root);

  // Reads the whole file and parses it; false (and an empty root) when it
  // cannot be read. Falls back to BuildFromArchive when ArchiveReader is set.
  bool BuildFromFile(const std::string& path);
  // Parses the bytes ArchiveReader gives for a member; false when there is no
  // reader, it fails or the member is empty.
  bool BuildFromArchive(const std::string& memberName);
  // Parses a message held in memory; a NUL byte ends it.
  void Parse(const char* buffer, size_t size);
  void Parse(std::string bytes);

  // Reader for archive members; starts as DefaultArchiveReader, which the
  // archive code sets once. Empty means messages are plain files only.
  TArchiveMemberReader ArchiveReader;
  static TArchiveMemberReader DefaultArchiveReader;

 private:
  struct TOpenMultipart {
    std::string Marker;  // "--" + boundary
    TMimePart* Part;
  };
  void LineStep(std::string_view line, size_t lineEnd);
  void AddLine(TMimePart& part, std::string_view line, size_t lineEnd);

  TMimePart& Root;
  std::vector<TOpenMultipart> BoundaryStack;
  std::shared_ptr<const std::string> source_;
  size_t partCount_ = 0;
};

// The decoded body of a single part converted to UTF-8 from charset; without
// one, 8-bit UTF-8 stays as it is and anything else is taken as ISO-2022-JP.
std::string DecodedPartText(const TMimePart& part, std::string_view charset);

// Text of a stored message for reply, forward and remind: MessageBodyText of
// its part tree ("" when the file cannot be read).
// A given archiveReader replaces the default one.
std::string MessageTextOfFile(const std::string& path, const TArchiveMemberReader& archiveReader = {});

// What the reader's part tree shows for one part.
struct TMimeTreeNode {
  const TMimePart* Part = nullptr;
  std::string Caption;   // decoded Content-Type, or "(?)" when it is empty
  std::string FileName;  // below the top level: trimmed AttachmentFileName, else NameParam
  std::vector<TMimeTreeNode> Children;
};
TMimeTreeNode MimeTreeOf(const TMimePart& root);

// An attachment name made safe as one file name inside a chosen folder:
// path separators, drive colons and control bytes become "_", leading and
// trailing dots and blanks go; "" when nothing usable is left.
std::string AttachmentSaveName(std::string_view name);

}  // namespace brevilo
