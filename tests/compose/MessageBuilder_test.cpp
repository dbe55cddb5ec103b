// Outgoing message assembly: exact lines for the header, the encoded words,
// the body encodings and the attachment name forms.
#include "compose/MessageBuilder.h"

#include <gtest/gtest.h>

#include "accounts/Settings.h"
#include "compose/ComposeTestSupport.h"
#include "mail/Charset.h"
#include "mail/MailDate.h"
#include "mail/MimeCodecs.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

TComposeData Basic() {
  TComposeData d;
  d.From = "Sales <sales@example.com>";
  d.ToList = {"a@example.com", "", "Bob <b@example.com>"};
  d.Subject = "Hello";
  d.Body = {"ab"};
  return d;
}

TEST(MessageBuilder, HeaderLinesWithoutAttachments) {
  TComposeData d = Basic();
  d.CcList = {"", "c@example.com"};
  d.InReplyTo = "<id@x>";
  d.Urgent = true;
  Lines out;
  BuildMessageLines(d, out);
  EXPECT_EQ(out, (Lines{"From: =?UTF-8?B?U2FsZXM=?=<sales@example.com>",
                        "Reply-To: =?UTF-8?B?U2FsZXM=?=<sales@example.com>",  // empty Reply-To repeats From
                        "In-Reply-To: <id@x>",
                        "To: <a@example.com>,",
                        " =?UTF-8?B?Qm9i?=<b@example.com>",
                        "Cc: <c@example.com>",
                        "Subject: =?UTF-8?B?SGVsbG8g?=",
                        "Priority: urgent",
                        "X-Priority: 1",
                        "User-Agent: Brevilo ver. 2021.5.10",
                        "X-Mailer: Brevilo ver. 2021.5.10",
                        "Mime-Version: 1.0",
                        "Content-Type: text/plain; charset=utf-8",
                        "Content-Transfer-Encoding: base64",
                        "",
                        "YWINCg=="}));
  // The empty entries are gone from the lists themselves.
  EXPECT_EQ(d.ToList, (Lines{"a@example.com", "Bob <b@example.com>"}));
  EXPECT_EQ(d.CcList, (Lines{"c@example.com"}));
}

TEST(MessageBuilder, SubjectFormsAndSettingAgent) {
  ASSERT_TRUE(WriteSetting(kSettingUserAgent, "  MyAgent 1.0 "));
  struct Case {
    std::string subject, encoding, line;
  } cases[] = {
      {"   ", "UTF-8", "Subject: "},
      {"Hello", "UTF-8 SingleLine", "Subject: =?UTF-8?B?SGVsbG8=?="},
      {"日本語", "ISO-2022-JP", "Subject: =?iso-2022-jp?B?GyRCRnxLXDhsGyhCIA==?="},
      {"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ", "UTF-8",
       "Subject: =?UTF-8?B?44GC44GE44GG44GI44GK44GL44GN44GP44GR44GT44GV?=\r\n"
       " =?UTF-8?B?44GX44GZ44Gb44Gd44Gf44Gh44Gk44Gm44Go44Gq44Gr44Gs44Gt?=\r\n"
       " =?UTF-8?B?44Gu44Gv44Gy44G144G444G7IA==?="},
  };
  for (const Case& c : cases) {
    TComposeData d = Basic();
    d.Subject = c.subject;
    d.SubjectEncoding = c.encoding;
    Lines out;
    BuildMessageLines(d, out);
    EXPECT_EQ(out[4], c.line) << c.subject;
    EXPECT_EQ(out[5], "User-Agent: MyAgent 1.0");
  }
  WriteSetting(kSettingUserAgent, "");
}

TEST(MessageBuilder, PiecesNeverSplitASurrogatePair) {
  // Ten letters and an emoji: the 11-unit piece would end between its two units.
  EXPECT_EQ(EncodeWordsUtf8("0123456789😀", true, ' '), "=?UTF-8?B?MDEyMzQ1Njc4OQ==?=\r\n =?UTF-8?B?8J+YgA==?=");
  std::string longText(31, 'x');
  EXPECT_EQ(EncodeSingleLineUtf8(longText + "😀"),
            "=?UTF-8?B?eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==?=\r\n\t=?UTF-8?B?8J+YgA==?=");
  EXPECT_EQ(EncodeSingleLineUtf8(""), "");
  // Names are taken untrimmed by the ISO-2022-JP encoder, trimmed by the UTF-8 one.
  EXPECT_EQ(EncodeWordsIso2022Jp(" a", true, ' '), "=?iso-2022-jp?B?IGE=?=");
  EXPECT_EQ(EncodeWordsUtf8(" a", true, ' '), "=?UTF-8?B?YQ==?=");
}

TEST(MessageBuilder, BodyEncodings) {
  struct Case {
    std::string encoding;
    Lines body, expected;
  } cases[] = {
      {"UTF-8 + Base64", {"ab\t\r"}, {"charset=utf-8", "base64", "YWINCg=="}},
      {"UTF-8 + Base64", {}, {"charset=utf-8", "base64"}},
      {"UTF-8 + QuatedPrintable", {"a=b? é\t"}, {"charset=utf-8", "Quoted-Printable", "a=3Db=3F =C3=A9\t"}},
      {"UTF-8", {".dot line", "é"}, {"charset=utf-8", "8bit", ".dot line", "é"}},
      {"UTF-7", {"a+日"}, {"charset=utf-7", "7bit", "a+-+ZeU-"}},
      {"UTF-7 + Base64", {"x\t"}, {"charset=utf-7", "base64", "eAkNCg=="}},
      // Each line converted on its own: every line returns to ASCII.
      {"ISO-2022-JP", {"日", "本"}, {"charset=iso-2022-jp", "7bit", "\x1b$BF|\x1b(B", "\x1b$BK\\\x1b(B"}},
      {"ISO-2022-JP + Base64", {"日 "}, {"charset=iso-2022-jp", "base64", "GyRCRnwbKEIgDQo="}},
  };
  for (const Case& c : cases) {
    TComposeData d;
    d.TextEncoding = c.encoding;
    Lines out;
    BodyPartLines(d, out, c.body);
    Lines expected = {"Content-Type: text/plain; " + c.expected[0], "Content-Transfer-Encoding: " + c.expected[1], ""};
    expected.insert(expected.end(), c.expected.begin() + 2, c.expected.end());
    EXPECT_EQ(out, expected) << c.encoding;
  }
}

TEST(MessageBuilder, Base64LinesAre76CharactersFrom57ByteGroups) {
  Lines out;
  AppendBase64Lines(std::string(57 * 2 + 1, 'z'), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].size(), 76u);
  EXPECT_EQ(out[1].size(), 76u);
  EXPECT_EQ(out[2], "eg==");
}

Lines AttachLines(const std::string& name, const std::string& encoding, const std::string& protection) {
  TComposeData d;
  d.FilenameEncoding = encoding;
  d.FileExtProtection = protection;
  TAttachFile f;
  f.FileName = name;
  f.Data = "hi";
  Lines out;
  AttachmentPartLines(f, d, out);
  return out;
}

TEST(MessageBuilder, AttachmentNameForms) {
  struct Case {
    std::string name, encoding, protection, type, nameLine, fileNameLines;
  } cases[] = {
      {"Report.PDF", "UTF-8 (RFC2231)", "Exclude from Encoding", "application/pdf",
       "\tname=\"=?UTF-8?B?UmVwb3J0?=.pdf\"", "\tfilename*0*=utf-8''%52%65%70%6F%72%74.pdf"},
      {"Report.PDF", "UTF-8 (RFC2231)", "None", "application/pdf", "\tname=\"=?UTF-8?B?UmVwb3J0LlBERg==?=\"",
       "\tfilename*0*=utf-8''%52%65%70%6F%72%74%2E%50%44%46"},
      {"Report.pdf", "UTF-8 (RFC2231)", "Separated Line", "application/pdf",
       "\tname=\"=?UTF-8?B?UmVwb3J0?=\r\n\t.pdf\"", "\tfilename*0*=utf-8''%52%65%70%6F%72%74;\r\n\tfilename*1*=.pdf"},
      {"ReportReportReportRep.doc", "UTF-8 (RFC2231)", "Exclude from Encoding", "application/msword",
       "\tname=\"=?UTF-8?B?UmVwb3J0UmVwb3I=?=\r\n =?UTF-8?B?dFJlcG9ydFJlcA==?=.doc\"",
       "\tfilename*0*=utf-8''%52%65%70%6F%72%74%52%65%70%6F%72%74%52%65%70%6F%72%74;\r\n"
       "\tfilename*1*=%52%65%70.doc"},
      {"日本.txt", "ISO-2022-JP (RFC2231)", "Separated Line", "application/octet-stream",
       "\tname=\"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=\r\n .txt\"",
       "\tfilename*0*=iso-2022-jp'ja'%1B%24%42%46%7C%4B%5C%1B%28%42;\r\n\tfilename*1*=.txt"},
      {"a.JPG", "UTF-8 (RFC2047)", "Exclude from Encoding", "image/jpeg", "\tname=\"=?UTF-8?B?YQ==?=.jpg\"",
       "\tfilename=\"=?UTF-8?B?YQ==?=.jpg\""},
      {"a b\"*.zip", "ASCII Chars", "None", "image/zip", "\tname=a b__.zip", "\tfilename=a b__.zip"},
      {"日x.gif", "ASCII Chars", "Separated Line", "image/gif", "\tname=_x.gif", "\tfilename=_x.gif"},
      // A name that is only an extension keeps that name in every form.
      {".bashrc", "UTF-8 (RFC2231)", "Exclude from Encoding", "application/octet-stream", "\tname=\".bashrc\"",
       "\tfilename*0*=utf-8''.bashrc"},
      {".bashrc", "ISO-2022-JP (RFC2231)", "Separated Line", "application/octet-stream", "\tname=\".bashrc\"",
       "\tfilename*0*=iso-2022-jp'ja';\r\n\tfilename*1*=.bashrc"},
      {".bashrc", "UTF-8 (RFC2047)", "Separated Line", "application/octet-stream", "\tname=\".bashrc\"",
       "\tfilename=\".bashrc\""},
      {".bashrc", "ASCII Chars", "Exclude from Encoding", "application/octet-stream", "\tname=.bashrc",
       "\tfilename=.bashrc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttachLines(c.name, c.encoding, c.protection),
              (Lines{"Content-Type: " + c.type + ";", c.nameLine, "Content-Transfer-Encoding: base64",
                     "Content-Disposition: attachment;", c.fileNameLines, "", "aGk="}))
        << c.name << " / " << c.encoding << " / " << c.protection;
  }
}

// Readers may decode RFC 2231 pieces one by one: every ISO-2022-JP piece ends on
// a character and back in ASCII, and fits its 18 or 21 bytes.
TEST(MessageBuilder, Iso2022JpFileNamePiecesEachDecodeOnTheirOwn) {
  const std::string names[] = {
      "あいうえおかき.txt",                      // the escape back to ASCII used to be cut in two
      "見積書(改訂版)_2026年度下期分のご案内.pdf",  // modes change inside pieces
      "髙橋さんの資料.doc",                          // an extension-row code written on its own
      "abcdefghijklmnopqrstuvwxyz.txt",
  };
  for (const std::string& name : names) {
    const std::string base = name.substr(0, name.rfind('.'));
    const Lines lines = AttachLines(name, "ISO-2022-JP (RFC2231)", "Exclude from Encoding");
    ASSERT_EQ(lines.size(), 7u) << name;
    std::string joinedBytes, piecesDecoded;
    size_t start = 0;
    for (int index = 0; start < lines[4].size(); ++index) {
      size_t end = lines[4].find(";\r\n", start);
      if (end == std::string::npos) end = lines[4].size();
      std::string piece = lines[4].substr(start, end - start);
      start = end + 3;
      const std::string prefix = "\tfilename*" + std::to_string(index) + "*=" + (index ? "" : "iso-2022-jp'ja'");
      ASSERT_EQ(piece.compare(0, prefix.size(), prefix), 0) << name << ": " << piece;
      piece.erase(0, prefix.size());
      if (end == lines[4].size()) piece.erase(piece.size() - 4);  // the plain extension
      const std::string bytes = PercentDecode(piece);
      EXPECT_LE(bytes.size(), index ? 21u : 18u) << name << " piece " << index;
      const size_t esc = bytes.rfind('\x1B');
      if (esc != std::string::npos) EXPECT_EQ(bytes.substr(esc, 3), "\x1B(B") << name << " piece " << index;
      joinedBytes += bytes;
      piecesDecoded += CodePageToUtf8(50220, bytes);
    }
    EXPECT_EQ(piecesDecoded, base) << name;
    EXPECT_EQ(CodePageToUtf8(50220, joinedBytes), base) << name;
  }
}

TEST(MessageBuilder, AsciiNameFoldsAt60ThenEvery72WithoutLoss) {
  Lines out = AttachLines(std::string(57, 'n') + ".txt", "ASCII Chars", "None");
  EXPECT_EQ(out[1], "\tname=" + std::string(57, 'n') + ".tx;\r\n t");
  // Base names are cut to 58 characters before the extension is added.
  out = AttachLines(std::string(200, 'n') + ".txt", "ASCII Chars", "None");
  EXPECT_EQ(out[4], "\tfilename=" + std::string(58, 'n') + ".t;\r\n xt");
}

TEST(MessageBuilder, ContentTypeTableFileComesFirst) {
  EXPECT_EQ(ContentTypeForFile("x.WAVE"), "Content-Type: audio/wav;");
  EXPECT_EQ(ContentTypeForFile("noext"), "Content-Type: application/octet-stream;");
  WriteBytes(gFolder->Dir() / "FileContentType.ini", "\xEF\xBB\xBF.PDF=application/x-mine\r\n.png=\r\n.pdf=second\r\n");
  EXPECT_EQ(ContentTypeForFile("/some/where/r.pdf"), "Content-Type: application/x-mine;");
  EXPECT_EQ(ContentTypeForFile("p.png"), "Content-Type: image/png;");  // empty value: built-in table
  std::filesystem::remove(gFolder->Dir() / "FileContentType.ini");
}

TEST(MessageBuilder, MultipartLayoutAndFreshBoundaries) {
  TComposeData d = Basic();
  d.ToList = {"a@example.com"};
  TAttachFile f;
  f.FileName = "x.bin";
  f.Data = std::string("\0\1", 2);
  d.Attachments = {f, f};
  Lines out;
  BuildMessageLines(d, out);
  auto mime = std::find(out.begin(), out.end(), "Mime-Version: 1.0");
  ASSERT_NE(mime, out.end());
  ASSERT_EQ(mime[1], "Content-Type: multipart/mixed;");
  ASSERT_EQ(mime[2].rfind("\tBoundary=\"--<", 0), 0u);
  std::string b = mime[2].substr(11, mime[2].size() - 12);
  EXPECT_EQ(b.size(), 3 + 32 + 3u);
  Lines rest(mime + 3, out.end());
  Lines part = {"Content-Type: application/octet-stream;", "\tname=\"=?UTF-8?B?eA==?=.bin\"",
                "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                "\tfilename*0*=utf-8''%78.bin", "", "AAE="};
  Lines expected = {"", "This is a multi-part message in MIME format.", "", "--" + b,
                    "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64", "", "YWINCg==", "",
                    "--" + b};
  expected.insert(expected.end(), part.begin(), part.end());
  expected.push_back("--" + b);
  expected.insert(expected.end(), part.begin(), part.end());
  expected.push_back("--" + b + "--");
  EXPECT_EQ(rest, expected);

  Lines again;
  BuildMessageLines(d, again);
  EXPECT_NE(again[mime - out.begin() + 2], mime[2]);
}

TEST(MessageBuilder, TypedLineBreaksNeverBecomeHeaderLines) {
  TComposeData d = Basic();
  d.ToList = {"a@example.com\r\nBcc: evil@example.com"};
  d.Subject = "Hi\r\nBcc: evil@example.com";
  d.InReplyTo = "<x>\nX-Evil: 1";
  d.ReplyTo = "r@example.com\r\nX-Evil: 2";
  EXPECT_NE(CheckHeaderInput(d), "");
  Lines out;
  BuildMessageLines(d, out);
  for (const std::string& line : out) {
    EXPECT_EQ(line.rfind("Bcc:", 0), std::string::npos) << line;
    EXPECT_EQ(line.find("\nX-Evil"), std::string::npos) << line;
  }
}

TEST(MessageBuilder, CheckHeaderInputAddressRules) {
  struct Case {
    std::string to;
    bool ok;
  } cases[] = {
      {"Bob <b@example.com>", true}, {"postmaster", true}, {"", true},
      {"Bob Smith", false},          {"<nobody>", false},  {"a\rb@example.com", false},
  };
  for (const Case& c : cases) {
    TComposeData d = Basic();
    d.ToList = {c.to};
    EXPECT_EQ(CheckHeaderInput(d).empty(), c.ok) << c.to << ": " << CheckHeaderInput(d);
  }
  TComposeData d = Basic();
  d.BccList = {"*", "me@example.com"};
  EXPECT_EQ(CheckHeaderInput(d), "");
  d.From = "";
  EXPECT_NE(CheckHeaderInput(d), "");
  // A plain address that does not parse is written as typed.
  EXPECT_EQ(HeaderAddress(" postmaster "), "postmaster");
}

TEST(MessageBuilder, RfcDateInTheLocalZone) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  TCalendar c{2026, 12, 16, 9, 5, 7, 0};
  EXPECT_EQ(RfcDate(EncodeDateTime(c)), "Wed, 16 Dec 2026 09:05:07 +0900");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  c = {2026, 1, 4, 23, 0, 0, 0};
  EXPECT_EQ(RfcDate(EncodeDateTime(c)), "Sun, 04 Jan 2026 23:00:00 -0330");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace brevilo
