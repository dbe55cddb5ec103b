/*
 * Checks how TMimePartBuilder turns raw message bytes into a tree of TMimePart nodes, and how a
 * part's header and body are then read: field unfolding and parameters, transfer decoding, charset
 * conversion to UTF-8, text and HTML search, attachment names, tree captions, and building from
 * files or archive members. Shape renders a parsed tree as a short string, so each structural case
 * fits in one expected value, and ShapeOf wraps it around a fresh builder. A builder is
 * constructed on a root part, which it clears; Parse or BuildFromFile then fill that root. The
 * same builder can be reused, and each parse replaces the previous tree.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mail/Charset.h"
#include "mail/MimePart.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

// Compact picture of a tree: a multipart part is "[child,child]", a single part
// its decoded body with CR LF shown as "|", a part whose header never ended "?".
std::string Shape(const TMimePart& part) {
  if (part.IsMultipart()) {
    std::string s = "[";
    for (size_t i = 0; i < part.Children().size(); ++i) {
      if (i) s += ",";
      s += Shape(*part.Children()[i]);
    }
    return s + "]";
  }
  // ContentKind None marks a part whose header never reached its blank line, so there is no body
  // to decode.
  if (part.ContentKind() == TMimeContentKind::None) return "?";
  std::string body;
  // DecodeBodyTo appends and applies the part's transfer encoding, so base64 parts show their
  // decoded bytes.
  part.DecodeBodyTo(body);
  std::string s;
  for (size_t i = 0; i < body.size(); ++i) {
    // When the count runs past the end, compare checks fewer characters and is non-zero, so a
    // final lone CR is copied as it is; the ++i skips the LF of a matched pair.
    if (body.compare(i, 2, "\r\n") == 0) {
      s += '|';
      ++i;
    } else {
      s += body[i];
    }
  }
  return s;
}

std::string ShapeOf(std::string_view message) {
  TMimePart root;
  TMimePartBuilder builder(root);
  // Uses the pointer-and-length Parse overload; other tests use the std::string overload, and the
  // NUL test checks that both give the same tree.
  builder.Parse(message.data(), message.size());
  return Shape(root);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  // Binary mode writes CR LF exactly as given; the temporary stream is flushed and closed at the
  // end of the statement.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Two levels: an outer mixed part holding an alternative pair (HTML, then plain) and a base64
// attachment. The preamble and epilogue lie outside all parts, and the inner boundary parameter
// sits on a folded continuation line.
const char kNestedMessage[] =
    "Subject: nested\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "This is the preamble.\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative;\r\n"
    "\tboundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n"
    "\r\n"
    "<p>hello</p>\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "hello\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "\r\n"
    "YWJj\r\n"
    "--outer--\r\n"
    "epilogue\r\n";

}  // namespace

TEST(MimePartBuilder, TreeShapes) {
  struct Case {
    const char* name;
    std::string message;
    const char* shape;
  };
  // Line breaks are normalized: in A, CR, B, LF, LF, C, the lone CR, the LF and the empty line
  // each become CR LF, and the unterminated last line gets one, giving 'A|B||C|'. A delimiter
  // counts only when the line is exactly '--' plus the boundary, compared case-sensitively,
  // optionally followed by '--' to close. Trailing spaces or extra characters leave the line as
  // body text.
  const Case cases[] = {
      {"single part", "Subject: x\r\n\r\nline1\r\nline2\r\n", "line1|line2|"},
      {"LF and lone CR breaks", "Subject: x\n\nA\rB\n\nC", "A|B||C|"},
      {"nested, preamble and epilogue dropped", kNestedMessage, "[[<p>hello</p>|,hello|],abc]"},
      {"boundary with trailing space is body text",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b \r\ntwo\r\n--b--\r\n",
       "[one|--b |two|]"},
      {"line only beginning with the marker is body text",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n--bx\r\n--b--x\r\n--b--\r\n",
       "[--bx|--b--x|]"},
      {"boundary compared case-sensitively",
       "Content-Type: multipart/mixed; boundary=AbC\r\n\r\n--AbC\r\n\r\n--abc\r\n--AbC--\r\n", "[--abc|]"},
      {"missing closing boundary leaves the last part open",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\na\r\n--b\r\n\r\nb\r\nc", "[a|,b|c|]"},
      {"part without header lines",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nbody\r\n--b--", "[body|]"},
      {"part whose header never ends",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-A: 1\r\nX-B: 2\r\n", "[?]"},
      {"header without blank line", "Subject: only a header\r\nFrom: a@b", "?"},
      {"line of spaces does not end a header", "Subject: x\r\n  \r\n\r\nbody", "body|"},
      {"closing boundary returns to the outer multipart",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/related; "
       "boundary=i\r\n\r\n--i\r\n\r\nin\r\n--i--\r\nlost epilogue\r\n--o\r\n\r\nafter\r\n--o--\r\n",
       "[[in|],after|]"},
      {"empty boundary parameter is a single part",
       "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\nx\r\n", "--|x|"},
      {"empty message", "", "?"},
      {"boundary folded inside its quotes matches its delimiter lines",
       "Content-Type: multipart/mixed; boundary=\"==long\r\n boundary==\"\r\n\r\n--==long boundary==\r\n\r\n"
       "one\r\n--==long boundary==--\r\n",
       "[one|]"},
  };
  // With no closing delimiter, the last part runs to the end of the message. A multipart with an
  // empty boundary parameter is not split at all, so its delimiter-looking line is ordinary body
  // text.
  for (const Case& c : cases) {
    // In the nested-return row, the inner closing delimiter ends the related part, and the text
    // before the next outer delimiter is dropped as its epilogue. The folded-boundary row shows
    // that unfolding keeps the continuation line's space, so the value is '==long boundary=='.
    EXPECT_EQ(ShapeOf(c.message), c.shape) << c.name;
  }
}

// UTF-16 bodies are full of NUL bytes: a NUL no longer ends the message.
TEST(MimePartBuilder, NulByteIsKeptLikeAnyOther) {
  // The explicit length is needed: a std::string built from a char pointer alone would stop at the
  // embedded NUL. The expected shape below is built the same way for the same reason.
  const std::string message("Subject: x\r\n\r\nab\0cd\r\nef\r\n", 24);
  const std::string shape = ShapeOf(message);
  EXPECT_EQ(shape, std::string("ab\0cd|ef|", 9)) << shape;
  TMimePart root;
  TMimePartBuilder builder(root);
  builder.Parse(std::string(message));
  // Both Parse overloads must produce the same tree for input that contains a NUL.
  EXPECT_EQ(Shape(root), shape);
}

TEST(MimePartBuilder, ReparseClearsThePreviousTree) {
  TMimePart root;
  {
    TMimePartBuilder builder(root);
    // The builder leaves scope here, but the tree it built stays in root.
    builder.Parse(std::string(kNestedMessage));
  }
  ASSERT_TRUE(root.IsMultipart());
  TMimePartBuilder builder(root);
  // Constructing a builder on a root clears that root at once, before any Parse.
  EXPECT_TRUE(root.Header.empty());
  builder.Parse(std::string("Subject: y\r\n\r\nnew\r\n"));
  EXPECT_EQ(Shape(root), "new|");
  // Header keeps each header line without its line break.
  EXPECT_EQ(root.Header, (THeaderLines{"Subject: y"}));
}

TEST(MimePartBuilder, HostileNestingAndPartCountsAreCapped) {
  // 200 nested multiparts: the depth stops at the cap, the rest stays body text.
  std::string deep;
  // Each level declares its own boundary and opens one part whose header is the next level's
  // Content-Type.
  for (int i = 0; i < 200; ++i)
    deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  deep += "Content-Type: text/plain\r\n\r\ndeepest\r\n";
  TMimePart root;
  TMimePartBuilder builder(root);
  builder.Parse(deep);
  size_t depth = 1;
  const TMimePart* part = &root;
  // Follows the last child at each level; depth counts every node on that chain, root included.
  while (part->IsMultipart() && !part->Children().empty()) {
    part = part->Children().back().get();
    ++depth;
  }
  EXPECT_EQ(depth, TMimePartBuilder::MaxDepth + 1);
  EXPECT_EQ(part->ContentKind(), TMimeContentKind::Body);
  // The node at the cap is a body part whose text still holds every deeper header unparsed, down
  // to 'deepest'.
  EXPECT_NE(part->BodyText().find("deepest"), std::string_view::npos);

  std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (size_t i = 0; i < TMimePartBuilder::MaxParts + 50; ++i) many += "--b\r\n";
  // The same builder is reused, and this Parse replaces the deep tree in root.
  builder.Parse(many);
  // MaxParts + 50 delimiter lines would open that many parts, but the child count stops at
  // MaxParts - 1.
  EXPECT_EQ(root.Children().size(), TMimePartBuilder::MaxParts - 1);

  std::string longHeader;
  for (size_t i = 0; i < TMimePartBuilder::MaxHeaderLines + 10; ++i) longHeader += "X: y\n";
  // Header lines past MaxHeaderLines are dropped, yet the blank line still ends the header and
  // 'body' is parsed as the body.
  builder.Parse(longHeader + "\nbody");
  EXPECT_EQ(root.Header.size(), TMimePartBuilder::MaxHeaderLines);
  EXPECT_EQ(Shape(root), "body|");
}

TEST(MimePart, FieldAccessors) {
  TMimePart part;
  // Header holds raw lines: the second and third continue the first, and the field name is lower
  // case.
  part.Header = {"content-type: Text/Plain;", "\tcharset=\"Shift_JIS\";", " name=\"=?UTF-8?B?5re75LuYLnR4dA==?=\"",
                 "Content-Transfer-Encoding: Base64"};
  // Continuation lines are joined with a single space in place of their leading tab or space, and
  // the field name is matched regardless of case.
  EXPECT_EQ(part.ContentType(), "Text/Plain; charset=\"Shift_JIS\"; name=\"=?UTF-8?B?5re75LuYLnR4dA==?=\"");
  // Parameter values lose their surrounding quotes.
  EXPECT_EQ(part.Charset(), "Shift_JIS");
  EXPECT_EQ(part.TransferEncoding(), "Base64");
  // NameParam also decodes an encoded word into UTF-8.
  EXPECT_EQ(part.NameParam(), "\xE6\xB7\xBB\xE4\xBB\x98.txt");
  // Without a boundary parameter, Boundary is empty.
  EXPECT_EQ(part.Boundary(), "");
}

TEST(MimePart, DecodeBodyTo) {
  struct Case {
    const char* encoding;
    const char* body;
    std::string expected;
  };
  // Base64 is decoded line by line, so padding at the end of each line loses nothing.
  // Quoted-printable joins a soft break made of '=' and CR LF, turns '=3D' into '=', keeps '_'
  // literally, and ends an unterminated last line with CR LF. 7bit turns a bare LF into CR LF.
  // Encoding names match in any case.
  const Case cases[] = {
      {"base64", "YWJj\r\nZGVm\r\n", "abcdef"},
      // Padding at the end of each line: decoded line by line without loss.
      {"base64", "YQ==\r\nYg==\r\n  Yw== \r\n", "abc"},
      {"BASE64", "YWJj\r\nZA==\r\nZWY=\r\nZ2hp\r\n", "abcdefghi"},
      {"quoted-printable", "a=3Db=\r\nc_d\r\nend", "a=bc_d\r\nend\r\n"},
      {"7bit", "x\ny\r\n\r\n", "x\r\ny\r\n\r\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    TMimePart part;
    // An empty encoding leaves the part with no header at all, the same as a missing field.
    if (*c.encoding) part.Header = {std::string("Content-Transfer-Encoding: ") + c.encoding};
    // SetBody stores the raw, still-encoded body that DecodeBodyTo then decodes.
    part.SetBody(c.body);
    // out starts non-empty to show that DecodeBodyTo appends rather than replaces.
    std::string out = "prefix:";
    part.DecodeBodyTo(out);
    EXPECT_EQ(out, "prefix:" + c.expected) << c.encoding << " " << c.body;
  }
  TMimePart root;
  TMimePartBuilder(root).Parse(std::string(kNestedMessage));
  std::string out;
  root.DecodeBodyTo(out);
  EXPECT_EQ(out, "");  // a multipart part has no body of its own
}

TEST(MimePart, JapaneseBodiesInEveryCharset) {
  const std::string expected = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9C\xAC\xE6\x96\x87\r\n";
  struct Case {
    const char* contentType;
    const char* encoding;
    const char* body;
  };
  // Every row must give the same UTF-8 text with a closing CR LF, whether the bytes arrive raw, in
  // base64 or in quoted-printable, and in whatever case the charset is written. The
  // quoted-printable row splits the last character's bytes across a soft break.
  const Case cases[] = {
      {"text/plain; charset=ISO-2022-JP", "7bit", "\x1B$BF|K\\8l$NK\\J8\x1B(B\r\n"},
      {"text/plain; charset=iso-2022-jp", "base64", "GyRCRnxLXDhsJE5LXEo4GyhCDQo=\r\n"},
      {"text/plain; charset=Shift_JIS", "base64", "k/qWe4zqgsyWe5W2DQo=\r\n"},
      {"text/plain; charset=shift_jis", "8bit", "\x93\xFA\x96{\x8C\xEA\x82\xCC\x96{\x95\xB6\r\n"},
      {"text/plain; charset=EUC-JP", "8bit", "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCB\xDC\xCA\xB8\r\n"},
      {"text/plain; charset=\"UTF-8\"", "quoted-printable", "=E6=97=A5=E6=9C=AC=E8=AA=9E=E3=81=AE=E6=9C=AC=E6=\r\n=96=87\r\n"},
      {"text/plain; charset=utf-8", "8bit", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9C\xAC\xE6\x96\x87"},
      // No charset parameter: 7-bit text reads as ISO-2022-JP, well-formed
      // 8-bit UTF-8 as UTF-8.
      {"text/plain", "7bit", "\x1B$BF|K\\8l$NK\\J8\x1B(B"},
      {"text/plain", "8bit", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9C\xAC\xE6\x96\x87"},
      {"text/plain; format=flowed", "base64", "5pel5pys6Kqe44Gu5pys5paHDQo=\r\n"},
  };
  for (const Case& c : cases) {
    const std::string message = std::string("Content-Type: ") + c.contentType +
                                "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body;
    TMimePart root;
    TMimePartBuilder(root).Parse(message);
    std::string text;
    EXPECT_TRUE(root.FirstPlainText(text, true)) << c.contentType;
    EXPECT_EQ(text, expected) << c.contentType << " " << c.encoding;
  }
  // 8-bit text without charset that is not UTF-8 keeps the ISO-2022-JP default;
  // a named charset always decides.
  const std::string sjis = "\x93\xFA\x96{";
  TMimePart noCharset, named;
  TMimePartBuilder(noCharset).Parse("Content-Type: text/plain\r\n\r\n" + sjis);
  TMimePartBuilder(named).Parse(std::string("Content-Type: text/plain; charset=iso-8859-1\r\n\r\n\xC3\xA9"));
  std::string text;
  ASSERT_TRUE(noCharset.FirstPlainText(text, true));
  EXPECT_EQ(text, CodePageToUtf8(50220, sjis + "\r\n"));
  ASSERT_TRUE(named.FirstPlainText(text, true));
  // The named iso-8859-1 is obeyed even though the two bytes are valid UTF-8: each byte becomes
  // its own character, so two input bytes give four output bytes.
  EXPECT_EQ(text, "\xC3\x83\xC2\xA9\r\n");
}

TEST(MimePart, TextSearch) {
  TMimePart nested;
  TMimePartBuilder(nested).Parse(std::string(kNestedMessage));
  std::string text;
  EXPECT_TRUE(nested.FirstPlainText(text, true));
  EXPECT_EQ(text, "hello\r\n");
  // FirstHtml finds the HTML alternative that comes before the plain one, so the searches do not
  // simply take the first text part.
  EXPECT_TRUE(nested.FirstHtml(text, true));
  EXPECT_EQ(text, "<p>hello</p>\r\n");
  text = "untouched";
  EXPECT_FALSE(nested.FirstPlainText(text, false));
  EXPECT_FALSE(nested.FirstText(text, false));
  EXPECT_FALSE(nested.FirstHtml(text, false));
  // With false, none of the three searches succeeds on this tree, and a failed search leaves text
  // as it was.
  EXPECT_EQ(text, "untouched");

  // Only an HTML part: FirstText looks for plain text in children, so it fails.
  TMimePart htmlOnly;
  TMimePartBuilder(htmlOnly).Parse(std::string(
      "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--b--\r\n"));
  EXPECT_FALSE(htmlOnly.FirstPlainText(text, true));
  EXPECT_FALSE(htmlOnly.FirstText(text, true));
  EXPECT_TRUE(htmlOnly.FirstHtml(text, true));
  EXPECT_EQ(text, "<b>x</b>\r\n");

  // A single non-plain text part is found by FirstText only; no Content-Type means plain.
  TMimePart enriched;
  TMimePartBuilder(enriched).Parse(std::string("Content-Type: text/enriched\r\n\r\n<bold>x</bold>"));
  EXPECT_FALSE(enriched.FirstPlainText(text, true));
  // text/enriched counts as text but not as plain text, and its unterminated last line gets a CR
  // LF.
  EXPECT_TRUE(enriched.FirstText(text, true));
  EXPECT_EQ(text, "<bold>x</bold>\r\n");
  TMimePart untyped;
  TMimePartBuilder(untyped).Parse(std::string("Subject: x\r\n\r\nplain"));
  EXPECT_TRUE(untyped.FirstPlainText(text, true));
  // With no Content-Type field, the part is taken as text/plain.
  EXPECT_EQ(text, "plain\r\n");
  TMimePart image;
  TMimePartBuilder(image).Parse(std::string("Content-Type: image/png\r\n\r\nxx"));
  // An image part matches none of the text searches.
  EXPECT_FALSE(image.FirstText(text, true));
  EXPECT_FALSE(image.FirstHtml(text, true));
}

TEST(MimePart, AttachmentFileName) {
  struct Case {
    const char* name;
    THeaderLines header;
    std::string expected;
  };
  const std::string tenpu = "\xE6\xB7\xBB\xE4\xBB\x98";               // 添付
  const std::string shiryou = "\xE8\xB3\x87\xE6\x96\x99";             // 資料
  // Rows cover the extended form charset'language'percent-bytes; numbered continuation pieces,
  // joined in number order, where a '*' marks encoded ones; and encoded words, including ones on
  // folded lines, where the space between adjacent words vanishes. Pieces are joined as bytes
  // before charset conversion, so an escape sequence split between pieces still decodes. A plain
  // value, quoted or not, is used as given without decoding.
  const Case cases[] = {
      {"extended utf-8 with language", {"Content-Disposition: attachment; filename*=utf-8'ja'%E3%81%82.txt"},
       "\xE3\x81\x82.txt"},
      {"quoted plain with a space", {"Content-Disposition: attachment; filename=\"my file.txt\""}, "my file.txt"},
      {"unquoted plain stops at the next parameter", {"Content-Disposition: attachment; filename=a.txt; size=3"},
       "a.txt"},
      {"plain value is not decoded", {"Content-Disposition: attachment; filename=\"caf\xC3\xA9.txt\""},
       "caf\xC3\xA9.txt"},
      {"encoded word", {"Content-Disposition: attachment; filename=\"=?UTF-8?B?5re75LuYLnR4dA==?=\""},
       tenpu + ".txt"},
      {"encoded words folded over two lines",
       {"Content-Disposition: attachment;", " filename=\"=?ISO-2022-JP?B?GyRCRTpJVRsoQg==?=", " =?ISO-2022-JP?B?GyRCO3FOQRsoQi50eHQ=?=\""},
       tenpu + shiryou + ".txt"},
      {"continuation pieces in utf-8",
       {"Content-Disposition: attachment;", " filename*0*=utf-8''%E6%B7%BB%E4%BB%98;", " filename*1*=%E8%B3%87%E6%96%99.txt"},
       tenpu + shiryou + ".txt"},
      {"continuation pieces in ISO-2022-JP, escape split between pieces",
       {"Content-Disposition: attachment;", " filename*0*=iso-2022-jp'ja'%1B%24BE%3AIU;", " filename*1*=%3BqNA%1B%28B.txt"},
       tenpu + shiryou + ".txt"},
      {"continuation pieces mixing encoded and quoted",
       {"Content-Disposition: attachment;", "\tfilename*0*=UTF-8''%E3%81%82;", "\tfilename*1=\"-memo\";", "\tfilename*2=\".txt\""},
       "\xE3\x81\x82-memo.txt"},
      {"continuation pieces out of order", {"Content-Disposition: attachment;", " filename*1=\"b.txt\";", " filename*0=\"a\""},
       "ab.txt"},
      {"continuation pieces on one line", {"Content-Disposition: attachment; filename*0*=utf-8''%E3%81%82; filename*1=.txt"},
       "\xE3\x81\x82.txt"},
      {"single piece on one line", {"Content-Disposition: attachment; filename*0*=utf-8''%E3%81%82.txt"},
       "\xE3\x81\x82.txt"},
      {"folded plain value", {"Content-Disposition: attachment;", " filename=\"a very long", "  name.pdf\""},
       "a very long name.pdf"},
      {"value on the next line", {"Content-Disposition: attachment; filename=", "\t\"report.pdf\""}, "report.pdf"},
      {"further parameters on later lines",
       {"Content-Disposition: attachment; filename=\"report.pdf\";", " size=1234;", " creation-date=\"Wed, 1 Jan 2025\""},
       "report.pdf"},
      {"extended name preferred over the plain one",
       {"Content-Disposition: attachment; filename=\"fallback.txt\";", " filename*=UTF-8''%E3%81%82.txt"},
       "\xE3\x81\x82.txt"},
      {"file name on a continuation line", {"Content-Disposition: attachment;", "\tfilename=report.pdf"}, "report.pdf"},
      {"unknown charset reads as ISO-2022-JP", {"Content-Disposition: attachment; filename*=x-unknown''abc.txt"},
       "abc.txt"},
      {"extended value in Windows-31J", {"Content-Disposition: attachment; filename*=Windows-31J''%87%40.txt"},
       "①.txt"},
      {"encoded word in Windows-31J", {"Content-Disposition: attachment; filename=\"=?Windows-31J?B?h0COkZe/?=.txt\""},
       "①資料.txt"},
      {"lower-case field name", {"content-disposition: inline; FILENAME=\"x.png\""}, "x.png"},
      {"no file name", {"Content-Disposition: attachment"}, ""},
      {"no field", {"Content-Type: text/plain; name=\"a.txt\""}, ""},
      {"extended form with the apostrophe too early", {"Content-Disposition: attachment; filename*=''abc"}, ""},
      {"only the first field counts",
       {"Content-Disposition: inline", "Content-Disposition: attachment; filename=late.txt"}, ""},
  };
  // Only the first Content-Disposition field is read, and the Content-Type name parameter is not
  // consulted. An extended value whose charset part is empty yields nothing, while an unknown
  // charset falls back to ISO-2022-JP.
  for (const Case& c : cases) {
    TMimePart part;
    part.Header = c.header;
    EXPECT_EQ(part.AttachmentFileName(), c.expected) << c.name;
  }
}

TEST(MimePart, CollectFileNames) {
  const std::string message =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--b\r\nContent-Type: image/png; name=\"by-name.png\"\r\n\r\nxx\r\n"
      "--b\r\nContent-Type: application/pdf; name=\"ignored.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"by-disposition.pdf\"\r\n\r\nxx\r\n"
      "--b--\r\n";
  TMimePart root;
  TMimePartBuilder(root).Parse(message);
  // names starts non-empty to show that new names are appended after what is already there.
  std::vector<std::string> names{"kept"};
  EXPECT_TRUE(root.CollectFileNames(names, false));  // children always use the name parameter
  // The unnamed text/plain child adds nothing, and the pdf child contributes its disposition
  // filename, not its name parameter.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "by-name.png", "by-disposition.pdf"}));

  TMimePart single;
  TMimePartBuilder(single).Parse(std::string("Content-Type: image/png; name=\"n.png\"\r\n\r\nxx"));
  names.clear();
  // For a part with no children the flag decides: false adds nothing and returns false, while true
  // collects the part's own name.
  EXPECT_FALSE(single.CollectFileNames(names, false));
  EXPECT_TRUE(single.CollectFileNames(names, true));
  EXPECT_EQ(names, (std::vector<std::string>{"n.png"}));
}

TEST(MimePart, TreeCaptionsAndFileNames) {
  const std::string message =
      "Content-Type: multipart/mixed; boundary=b\r\n"
      "Content-Disposition: attachment; filename=top.eml\r\n\r\n"
      "--b\r\n\r\nno header\r\n"
      "--b\r\nContent-Type: =?UTF-8?B?dGV4dC9wbGFpbg==?=\r\n\r\nx\r\n"
      "--b\r\nContent-Type: image/png; name=\" pic.png \"\r\n\r\nxx\r\n"
      "--b--\r\n";
  TMimePart root;
  TMimePartBuilder(root).Parse(message);
  const TMimeTreeNode tree = MimeTreeOf(root);
  EXPECT_EQ(tree.Part, &root);
  // The caption is the unfolded Content-Type value.
  EXPECT_EQ(tree.Caption, "multipart/mixed; boundary=b");
  EXPECT_EQ(tree.FileName, "");  // the top level always shows its content type
  ASSERT_EQ(tree.Children.size(), 3u);
  // A part with no header at all is captioned '(?)', and an encoded word in Content-Type is
  // decoded for the caption.
  EXPECT_EQ(tree.Children[0].Caption, "(?)");
  EXPECT_EQ(tree.Children[1].Caption, "text/plain");
  // A file name taken from the name parameter loses its surrounding spaces.
  EXPECT_EQ(tree.Children[2].FileName, "pic.png");
  // Each node keeps a pointer to the very child part it describes.
  EXPECT_EQ(tree.Children[2].Part, root.Children()[2].get());
}

TEST(MimePartBuilder, BuildFromFileAndArchive) {
  brevilo::testing::TScratchDir scratch("mime_build");
  const fs::path& dir = scratch.Path();
  WriteFile(dir / "a.eml", kNestedMessage);
  TMimePart root;
  TMimePartBuilder builder(root);
  // BuildFromFile reads a plain file and parses it into the builder's root.
  EXPECT_TRUE(builder.BuildFromFile((dir / "a.eml").string()));
  EXPECT_EQ(root.Children().size(), 2u);

  // A missing file returns false and leaves the root empty, with none of the previous tree kept.
  EXPECT_FALSE(builder.BuildFromFile((dir / "missing.eml").string()));
  EXPECT_TRUE(root.Header.empty());
  EXPECT_TRUE(root.Children().empty());

  // A member of an archive is read through the archive reader.
  std::string asked;
  // ArchiveReader receives the full path and fills bytes; its return value says whether the member
  // was found.
  builder.ArchiveReader = [&](const std::string& name, std::string& bytes) {
    asked = name;
    if (name.ends_with("empty.eml")) return true;
    bytes = "Subject: zipped\r\n\r\nfrom the archive\r\n";
    return name.ends_with("member.eml");
  };
  // A path that has an archive file as a directory component goes to ArchiveReader instead of
  // being opened directly.
  EXPECT_TRUE(builder.BuildFromFile((dir / "box.zip" / "member.eml").string()));
  EXPECT_EQ(asked, (dir / "box.zip" / "member.eml").string());
  EXPECT_EQ(Shape(root), "from the archive|");
  // A reader that reports success without setting bytes still fails the build, as does one that
  // returns false after setting them.
  EXPECT_FALSE(builder.BuildFromArchive("box.zip/empty.eml"));
  EXPECT_FALSE(builder.BuildFromArchive("box.zip/other.eml"));
  // After a failed archive build, the root is again empty.
  EXPECT_TRUE(root.Header.empty());

  // Message text for reply and forward: plain text first, then the text form of HTML.
  WriteFile(dir / "html.eml", "Content-Type: text/html; charset=us-ascii\r\n\r\n<p>x</p>\r\n");
  EXPECT_EQ(MessageTextOfFile((dir / "a.eml").string()), "hello\r\n");
  // An HTML-only message is reduced to text, so '<p>x</p>' becomes 'x' with its CR LF.
  EXPECT_EQ(MessageTextOfFile((dir / "html.eml").string()), "x\r\n");
  // An unreadable file gives an empty string rather than an error.
  EXPECT_EQ(MessageTextOfFile((dir / "missing.eml").string()), "");
}

TEST(MimePart, AttachmentSaveNameIsOneSafeFileName) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"C:\\Users\\x\\run.bat", "C__Users_x_run.bat"},
      {"  ..hidden. ", "hidden"},
      {"a\r\nb\x01.txt", "a__b_.txt"},
      {"..", ""},
      {"\xE6\xB7\xBB\xE4\xBB\x98.txt", "\xE6\xB7\xBB\xE4\xBB\x98.txt"},
  };
  // Slashes, backslashes, drive colons and control characters each become '_'. Leading and
  // trailing spaces and dots are then trimmed: '../../etc/passwd' becomes '.._.._etc_passwd' and
  // then '_.._etc_passwd', and '..' is left empty. Non-ASCII names pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(AttachmentSaveName(c.name), c.expected) << c.name;

  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "\xE3\x81\x82";
  const std::string safe = AttachmentSaveName(longName + ".txt");
  // 600 bytes of three-byte characters plus '.txt' exceed the 240-byte limit. The cut keeps the
  // extension and whole characters, so the name still ends with a complete character before
  // '.txt'.
  EXPECT_LE(safe.size(), 240u);
  EXPECT_TRUE(safe.ends_with("\xE3\x81\x82.txt"));
}

namespace brevilo {
namespace {

// UTF-16 text decodes as what its charset says, whether its bytes come raw
// (8bit, binary: its line breaks are UTF-16 too) or in base64, alone or in a
// multipart (where the line break before the boundary is not part of it).
TEST(MimePartText, Utf16BodiesDecodeAsTheySay) {
  // The same text as little-endian and as big-endian bytes; each has a UTF-16 CR LF pair after its
  // third character.
  const std::string le("\xC6\x30\xB9\x30\xC8\x30\x0D\x00\x0A\x00\x21\x6B\x6E\x30\x4C\x88", 16);
  const std::string be("\x30\xC6\x30\xB9\x30\xC8\x00\x0D\x00\x0A\x6B\x21\x30\x6E\x88\x4C", 16);
  const struct {
    const char* what;
    std::string charset, encoding, body;
  } cases[] = {
      {"little-endian, 8bit", "utf-16le", "8bit", le},
      {"big-endian, base64", "UTF-16BE", "base64", "MMYwuTDIAA0ACmshMG6ITA==\r\n"},
      {"byte order mark, binary", "utf-16", "binary", "\xFF\xFE" + le},
      {"no mark: big-endian", "utf-16", "binary", be},
      {"matching mark dropped", "utf-16le", "8bit", "\xFF\xFE" + le},
  };
  for (const auto& c : cases)
    for (bool multipart : {false, true}) {
      const std::string part = "Content-Type: text/plain; charset=" + c.charset +
                               "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body;
      const std::string message =
          multipart ? "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part + "\r\n--b--\r\n" : part;
      TMimePart root;
      TMimePartBuilder(root).Parse(message);
      std::string text;
      EXPECT_TRUE(root.FirstPlainText(text, true)) << c.what;
      // Unlike the 7-bit, 8-bit and base64 text cases above, no CR LF is appended after the last
      // UTF-16 line.
      EXPECT_EQ(text, "テスト\r\n次の行") << c.what << (multipart ? " in a multipart" : "");
    }
}

}  // namespace
}  // namespace brevilo
