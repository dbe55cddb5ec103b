// brevilo-cli show FILE|ARCHIVE.zip/MEMBER [--json] [--text] [--html] [--parts]: what
// the message list and the reader know about one stored message or archive
// member. Reading only: the file (and its time stamps) stay as they are.
#include <sys/stat.h>

#include <iostream>

#include "cli/CliCommand.h"
#include "mail/HtmlScreen.h"
#include "mail/MessageBody.h"
#include "mail/MimePart.h"
#include "mail/Utf16.h"
#include "mail/ViewItem.h"
#include "store/ZipArchiveSource.h"
#include "store/ZipperTov.h"

namespace brevilo::cli {
namespace {

// JSON and terminals want valid UTF-8 whatever the message holds.
std::string Clean(const std::string& text) { return Utf16ToUtf8(Utf8ToUtf16(text)); }

// Used both by the usage error and by the registered help line, so the two always match.
const char* kUsage = "show FILE|ARCHIVE.zip/MEMBER [--json] [--text] [--html] [--parts]";

// Two spaces per level; depth 2 gives four spaces.
std::string Indent(size_t depth) { return std::string(depth * 2, ' '); }

// Depth first: each node goes on its own line, one step deeper than depth. A root passed with
// depth 0 is indented two spaces and its children four. A file name, when the node has one,
// follows in brackets.
void PartsAsText(const TMimeTreeNode& node, size_t depth, std::string& out) {
  out += Indent(depth + 1) + Clean(node.Caption);
  if (!node.FileName.empty()) out += "  [" + Clean(node.FileName) + "]";
  out += "\n";
  for (const auto& child : node.Children) PartsAsText(child, depth + 1, out);
}

// "file" and "parts" are left out when they are empty, so a leaf without a file name is just
// {"type":...}.
std::string PartsAsJson(const TMimeTreeNode& node) {
  std::string out = "{\"type\":" + JsonString(Clean(node.Caption));
  if (!node.FileName.empty()) out += ",\"file\":" + JsonString(Clean(node.FileName));
  if (!node.Children.empty()) {
    out += ",\"parts\":[";
    for (size_t i = 0; i < node.Children.size(); ++i) out += (i ? "," : "") + PartsAsJson(node.Children[i]);
    out += "]";
  }
  return out + "}";
}

// The two whole values are compared exactly and returned on their own. Otherwise each table bit is
// tested, so the names come out in table order.
std::vector<std::string> ScreenFlagNames(int flags) {
  if (flags == ScreenNoHtmlPart) return {"no-html-part"};
  if (flags == ScreenUnreadable) return {"unreadable"};
  static const std::pair<int, const char*> names[] = {
      {ScreenScriptStart, "script-start"},   {ScreenScriptEnd, "script-end"},
      {ScreenJavascriptLink, "javascript-link"}, {ScreenIframeStart, "iframe-start"},
      {ScreenIframeEnd, "iframe-end"},       {ScreenMetaRefresh, "meta-refresh"},
  };
  std::vector<std::string> out;
  for (const auto& [bit, name] : names)
    if (flags & bit) out.push_back(name);
  return out;
}

// A multi-line value on lines of its own, ending with a line break.
std::string Block(const std::string& text) {
  const std::string clean = Clean(text);
  // An empty value stays empty, so its heading line stands alone. "a\n" is kept as it is, and "a"
  // becomes "a\n".
  return clean + (clean.empty() || clean.back() == '\n' ? "" : "\n");
}

std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  // The separator goes only between items; an empty list gives "".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

int RunShow(const TCliArgs& given) {
  TCliArgs args = given;
  // Flags are taken out first, so they may appear anywhere; exactly one positional argument must
  // remain.
  const bool json = TakeFlag(args, "--json");
  const bool withText = TakeFlag(args, "--text");
  const bool withHtml = TakeFlag(args, "--html");
  const bool withParts = TakeFlag(args, "--parts");
  if (args.size() != 1) return Fail(std::string("usage: ") + kUsage);
  const std::string path = args[0];

  // A stored file, or a member of a ZIP archive named as ARCHIVE.zip/MEMBER.
  std::string header, message;
  long long size = 0;
  struct stat st{};
  // Any stat failure, such as "box.zip/msg.eml" not existing on disk, sends the path down the
  // archive branch. There, a failed read reports "cannot open".
  const bool inArchive = ::stat(path.c_str(), &st) != 0;
  if (!inArchive) {
    if (!S_ISREG(st.st_mode)) return Fail(path + " is not a file");
    // Only the header block is read from a plain file; the size comes from stat.
    header = ReadHeaderBlock(path);
    size = st.st_size;
  } else {
    // For an archive member, the whole member is read into message, the header is taken from it,
    // and the size is the member's byte count.
    if (!ReadArchiveItem(path, message)) return Fail("cannot open " + path);
    header = MemberHeaderText(message);
    size = static_cast<long long>(message.size());
  }
  // Unlike the message list, which waits for more, a header of a line or two
  // still shows what it holds.
  THeaderLines lines = SplitHeaderLines(header);
  if (lines.empty()) return Fail(path + " has no usable header block");
  TViewItem item(path);
  item.LoadFromHeader(lines);
  item.FileSize = size;

  // The archive member is read once; the part tree and the screening reuse it.
  const TArchiveMemberReader memberReader = [&](const std::string&, std::string& bytes) {
    bytes = message;
    return inArchive;
  };
  TMimePart root;
  TMimePartBuilder builder(root);
  builder.ArchiveReader = memberReader;
  // The part tree is built from path; for an archive member, the bytes come from memberReader.
  builder.BuildFromFile(path);
  std::vector<std::string> attachments;
  root.CollectFileNames(attachments, true);
  for (auto& name : attachments) name = Clean(name);
  std::string html;
  // html is filled here; screen holds the screening flags that both output forms print.
  const int screen = ScreenHtmlPart(path, html, memberReader);
  // The body text is only worked out when --text asks for it.
  const std::string text = withText ? MessageBodyText(root) : std::string();

  // The order of this array is the order of the fields in both the JSON and the text output.
  const std::pair<const char*, std::string> fields[] = {
      {"subject", item.Subject.str()},
      {"from", item.FromAddresses()},
      {"to", item.ToAddresses()},
      {"cc", AddressListDisplayForm(item.Cc)},
      {"reply-to", item.ReplyTo.str()},
      {"sender", AddressListDisplayForm(item.Sender)},
      {"message-id", item.MessageId.str()},
      {"in-reply-to", item.InReplyTo.str()},
      {"status", item.Status.str()},
      {"memo", item.Memo.str()},
      {"sent", FormatDateTime(item.SentDate)},
      {"delivered", FormatDateTime(item.DeliveredDate)},
      {"content-type", item.ContentType.str()},
  };

  std::string out;
  if (json) {
    out = "{";
    // Each field ends with a comma because priority always comes next, so no trailing comma is
    // left.
    for (const auto& [key, value] : fields) out += JsonString(key) + ":" + JsonString(Clean(value)) + ",";
    out += "\"priority\":" + std::to_string(item.Priority);
    out += ",\"unread\":" + std::string(item.Unopened ? "true" : "false");
    out += ",\"size\":" + std::to_string(item.FileSize);
    out += ",\"attachments\":[";
    // The attachment names were already cleaned when they were collected.
    for (size_t i = 0; i < attachments.size(); ++i) out += (i ? "," : "") + JsonString(attachments[i]);
    // The screening result appears both as its raw number and as its flag names.
    out += "],\"html-screen\":" + std::to_string(screen) + ",\"html-screen-flags\":[";
    auto flagNames = ScreenFlagNames(screen);
    for (size_t i = 0; i < flagNames.size(); ++i) out += (i ? "," : "") + JsonString(flagNames[i]);
    out += "]";
    if (withParts) out += ",\"parts\":" + PartsAsJson(MimeTreeOf(root));
    if (withText) out += ",\"text\":" + JsonString(Clean(text));
    if (withHtml) out += ",\"html\":" + JsonString(Clean(html));
    out += "}\n";
  } else {
    // The text form writes one "key: value" line per field, in the same order.
    for (const auto& [key, value] : fields) out += std::string(key) + ": " + Clean(value) + "\n";
    out += "priority: " + std::to_string(item.Priority) + "\n";
    out += "unread: " + std::string(item.Unopened ? "yes" : "no") + "\n";
    out += "size: " + std::to_string(item.FileSize) + "\n";
    out += "attachments: " + Join(attachments, ", ") + "\n";
    out += "html-screen: " + std::to_string(screen);
    auto flagNames = ScreenFlagNames(screen);
    // The parenthesized names appear only when at least one flag name applies.
    if (!flagNames.empty()) out += " (" + Join(flagNames, ", ") + ")";
    out += "\n";
    if (withParts) {
      out += "parts:\n";
      PartsAsText(MimeTreeOf(root), 0, out);
    }
    if (withText) out += "text:\n" + Block(text);
    if (withHtml) out += "html:\n" + Block(html);
  }
  // All output is written in one piece, and only after everything has been gathered.
  std::cout << out;
  return 0;
}

// The help line is the usage text followed by a short description.
const TCliRegistrar kShow({"show", std::string(kUsage) + "   view item fields, attachments, parts, text, HTML source", RunShow});

}  // namespace
}  // namespace brevilo::cli
