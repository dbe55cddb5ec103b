// Field access, body decoding and the text and name searches of a part tree.
#include "mail/MimePart.h"

#include "mail/AtomicFile.h"
#include "mail/Charset.h"
#include "mail/MessageBody.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

// Calls f for each line of text cut at CR LF, lone CR and lone LF; a break at
// the very end does not start another line.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    size_t end = pos;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    f(text.substr(pos, end - pos));
    if (end < n) end += (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? 2 : 1;
    pos = end;
  }
}

// Base64 bodies are decoded line by line; consecutive lines whose length is a
// multiple of four decode the same together, so they are batched.
void DecodeBase64Body(std::string_view body, std::string& out) {
  constexpr size_t kFlushAt = 64 * 1024;
  std::string pending;
  ForEachLine(body, [&](std::string_view line) {
    line = TrimView(line);
    while (!line.empty() && line.back() == '=') line.remove_suffix(1);
    pending += line;
    if (line.size() % 4 != 0 || pending.size() >= kFlushAt) {
      out += Base64DecodeLines(pending);
      pending.clear();
    }
  });
  if (!pending.empty()) out += Base64DecodeLines(pending);
}

void AppendLinesWithCrLf(std::string_view body, std::string& out) {
  out.reserve(out.size() + body.size() + body.size() / 32);
  ForEachLine(body, [&](std::string_view line) {
    out += line;
    out += "\r\n";
  });
}

}  // namespace

void TMimePart::Clear() {
  Header.clear();
  children_.clear();
  kind_ = TMimeContentKind::None;
  source_.reset();
  bodyBegin_ = bodyEnd_ = 0;
  headerLinesDropped_ = 0;
}

std::string_view TMimePart::BodyText() const {
  if (kind_ != TMimeContentKind::Body || !source_) return {};
  return std::string_view(*source_).substr(bodyBegin_, bodyEnd_ - bodyBegin_);
}

std::vector<std::string_view> TMimePart::BodyLines() const {
  std::vector<std::string_view> lines;
  ForEachLine(BodyText(), [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

void TMimePart::SetBody(std::string bytes) {
  children_.clear();
  kind_ = TMimeContentKind::Body;
  bodyBegin_ = 0;
  bodyEnd_ = bytes.size();
  source_ = std::make_shared<const std::string>(std::move(bytes));
}

std::string TMimePart::ContentType() const { return FindHeader(Header, "Content-Type:", true); }
std::string TMimePart::Charset() const { return HeaderParam(Header, "Content-Type:", "Charset"); }
std::string TMimePart::Boundary() const { return HeaderParam(Header, "Content-Type", "Boundary"); }
std::string TMimePart::TransferEncoding() const {
  return FindHeader(Header, "Content-Transfer-Encoding:", true);
}
std::string TMimePart::NameParam() const { return HeaderParam(Header, "Content-Type:", "name"); }

void TMimePart::DecodeBodyTo(std::string& out) const {
  if (kind_ == TMimeContentKind::Children) return;
  const std::string_view body = BodyText();
  const std::string encoding = TransferEncoding();
  if (AsciiEqualsIgnoreCase(encoding, "Base64")) {
    DecodeBase64Body(body, out);
  } else if (AsciiEqualsIgnoreCase(encoding, "Quoted-Printable")) {
    std::string joined;
    AppendLinesWithCrLf(body, joined);
    out += QDecode(joined, false);
  } else {
    AppendLinesWithCrLf(body, out);
  }
}

namespace {
bool HasEightBit(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The bytes of a UTF-16 body sent as 8bit or binary: its line breaks are
// UTF-16 too, so the body is taken as it stands, less the line break that
// belongs to the next boundary (or ends the file).
std::string_view RawUtf16Body(std::string_view body) {
  if (body.ends_with("\r\n")) return body.substr(0, body.size() - 2);
  if (body.size() % 2 && body.ends_with("\n")) return body.substr(0, body.size() - 1);
  return body;
}

std::string DecodedText(const TMimePart& part) { return DecodedPartText(part, part.Charset()); }

}  // namespace

// A body without charset is ISO-2022-JP by default, but 8-bit text cannot be
// that: when it is well-formed UTF-8 it is taken as UTF-8.
std::string DecodedPartText(const TMimePart& part, std::string_view charset) {
  std::string bytes;
  if (IsUtf16Charset(charset)) {
    const std::string encoding = part.TransferEncoding();
    if (AsciiEqualsIgnoreCase(encoding, "Base64") || AsciiEqualsIgnoreCase(encoding, "Quoted-Printable"))
      part.DecodeBodyTo(bytes);
    else
      bytes = RawUtf16Body(part.BodyText());
    return Utf16BytesToUtf8(charset, bytes);
  }
  part.DecodeBodyTo(bytes);
  if (charset.empty() && HasEightBit(bytes) && IsValidUtf8(bytes)) return bytes;
  return ConvertCharsetToUtf8(charset, bytes);
}

namespace {
using TFirstTextSearch = bool (TMimePart::*)(std::string&, bool) const;

// The shared walk of the First* searches: a multipart part asks its children
// (when descend is set) with inChild; a leaf gives its text when accepted.
template <class Accept>
bool FindFirstText(const TMimePart& part, std::string& out, bool descend, TFirstTextSearch inChild, Accept accepts) {
  if (part.IsMultipart()) {
    if (!descend) return false;
    for (const auto& child : part.Children())
      if (((*child).*inChild)(out, true)) return true;
    return false;
  }
  if (!accepts(part.ContentType())) return false;
  out = DecodedText(part);
  return true;
}
}  // namespace

bool TMimePart::FirstPlainText(std::string& out, bool descend) const {
  return FindFirstText(*this, out, descend, &TMimePart::FirstPlainText, [](const std::string& type) {
    return type.empty() || AsciiStartsWithIgnoreCase(type, "text/plain");
  });
}

bool TMimePart::FirstText(std::string& out, bool descend) const {
  return FindFirstText(*this, out, descend, &TMimePart::FirstPlainText, [](const std::string& type) {
    return type.empty() || AsciiStartsWithIgnoreCase(type, "text/");
  });
}

bool TMimePart::FirstHtml(std::string& out, bool descend) const {
  return FindFirstText(*this, out, descend, &TMimePart::FirstHtml, [](const std::string& type) {
    return AsciiStartsWithIgnoreCase(TrimView(type), "text/html");
  });
}

bool TMimePart::CollectFileNames(std::vector<std::string>& list, bool useNameParam) const {
  if (IsMultipart()) {
    bool added = false;
    for (const auto& child : children_)
      if (child->CollectFileNames(list, true)) added = true;
    return added;
  }
  std::string name = AttachmentFileName();
  if (name.empty() && useNameParam) name = NameParam();
  if (name.empty()) return false;
  list.push_back(std::move(name));
  return true;
}

std::string MessageTextOfFile(const std::string& path, const TArchiveMemberReader& archiveReader) {
  TMimePart root;
  TMimePartBuilder builder(root);
  if (archiveReader) builder.ArchiveReader = archiveReader;
  if (!builder.BuildFromFile(path)) return "";
  return MessageBodyText(root);
}

namespace {
void FillTreeNode(const TMimePart& part, bool topLevel, TMimeTreeNode& node) {
  node.Part = &part;
  const std::string type = part.ContentType();
  node.Caption = type.empty() ? std::string() : DecodeHeaderText(type);
  if (node.Caption.empty()) node.Caption = "(?)";
  if (!topLevel) {
    node.FileName = TrimBytes(part.AttachmentFileName());
    if (node.FileName.empty()) node.FileName = TrimBytes(part.NameParam());
  }
  node.Children.resize(part.Children().size());
  for (size_t i = 0; i < part.Children().size(); ++i)
    FillTreeNode(*part.Children()[i], false, node.Children[i]);
}
}  // namespace

TMimeTreeNode MimeTreeOf(const TMimePart& root) {
  TMimeTreeNode node;
  FillTreeNode(root, true, node);
  return node;
}

}  // namespace brevilo
