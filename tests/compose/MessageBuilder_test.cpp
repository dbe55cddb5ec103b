// Outgoing message assembly: exact lines for the header, the encoded words,
// the body encodings and the attachment name forms.
#include "compose/MessageBuilder.h"

#include <gtest/gtest.h>

#include "accounts/Settings.h"
#include "compose/ComposeTestSupport.h"
#include "mail/Charset.h"
#include "mail/MailDate.h"
#include "mail/HeaderAccess.h"
#include "mail/MimeCodecs.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Checks the outgoing message builder exactly: BuildMessageLines turns a TComposeData into header
// lines, an empty line and body lines, and its helpers (HeaderAddress, BodyPartLines,
// AttachmentPartLines, the encoded-word encoders, FitsIso2022Jp, ContentTypeForFile and RfcDate)
// are also tested on their own. Most builds pass a fixed TMessageStamp so the Date and Message-ID
// lines can be compared as text; builds without one are checked only for the shape of a fresh
// stamp or a fresh boundary. Basic gives the shared sender, a To list holding one empty entry, a
// subject and a one-line body, which each test then changes. Tests that write a setting or a
// FileContentType.ini into the test folder, or that change TZ, undo this before they end.
TComposeData Basic() {
  TComposeData d;
  d.From = "Sales <sales@example.com>";
  d.ToList = {"a@example.com", "", "Bob <b@example.com>"};
  d.Subject = "Hello";
  d.Body = {"ab"};
  return d;
}

// Fixed Date and Message-ID text, so any build given this stamp yields the same header lines every
// time.
const TMessageStamp kStamp{"Wed, 16 Dec 2026 10:00:00 +0900", "<1.ab@example.com>", ""};

// The expected list also fixes the header order: Date, Message-ID, From, Reply-To, the thread
// fields, To, Cc, Subject, priority, agents, then the MIME fields.
TEST(MessageBuilder, HeaderLinesWithoutAttachments) {
  TComposeData d = Basic();
  d.CcList = {"", "c@example.com"};
  d.InReplyTo = "<id@x>";
  // References already ends with the answered id, and the output shows that id only once, with
  // each id on its own folded line.
  d.References = "<root@x>\r\n <mid@x> <id@x>";
  // Urgent adds both the Priority line and the X-Priority line.
  d.Urgent = true;
  Lines out;
  // With no attachments the message is one text part, so Content-Type is text/plain and not
  // multipart.
  BuildMessageLines(d, out, nullptr, &kStamp);
  // To entries go through HeaderAddress: a bare address gains angle brackets, and the later
  // entries continue on folded lines, each line but the last ending with a comma.
  EXPECT_EQ(out, (Lines{"Date: Wed, 16 Dec 2026 10:00:00 +0900",
                        "Message-ID: <1.ab@example.com>",
                        "From: Sales <sales@example.com>",
                        "Reply-To: Sales <sales@example.com>",  // empty Reply-To repeats From
                        "In-Reply-To: <id@x>",
                        "References: <root@x>",  // the original's thread, then the answered id once
                        " <mid@x>",
                        " <id@x>",
                        "To: <a@example.com>,",
                        " Bob <b@example.com>",
                        "Cc: <c@example.com>",
                        "Subject: =?UTF-8?B?SGVsbG8=?=",
                        "Priority: urgent",
                        "X-Priority: 1",
                        std::string("User-Agent: Brevilo ") + kProgramVersion,
                        std::string("X-Mailer: Brevilo ") + kProgramVersion,
                        "Mime-Version: 1.0",
                        "Content-Type: text/plain; charset=utf-8",
                        "Content-Transfer-Encoding: base64",
                        "",
                        "YWINCg=="}));
  // The empty entries are gone from the lists themselves.
  EXPECT_EQ(d.ToList, (Lines{"a@example.com", "Bob <b@example.com>"}));
  // BuildMessageLines changes its input as well as its output: the empty entries are erased from
  // the caller's lists, so it takes the data by non-const reference.
  EXPECT_EQ(d.CcList, (Lines{"c@example.com"}));
}

// Without a stamp argument each build makes its own Date and Message-ID from the clock and the
// From address.
TEST(MessageBuilder, FreshStampsAreUniqueAndCarryTheSendersDomain) {
  TComposeData d = Basic();
  // The attachment makes the message multipart, so the equality check below also covers the
  // multipart layout built under one stamp.
  d.Attachments = {TAttachFile()};
  Lines first, second, again;
  BuildMessageLines(d, first);
  BuildMessageLines(d, second);
  // Returns the rest of the first line that starts with name, or an empty string when no line
  // does.
  auto field = [](const Lines& lines, const std::string& name) {
    for (const auto& line : lines)
      if (line.rfind(name, 0) == 0) return line.substr(name.size());
    return std::string();
  };
  // Only the length is compared with a sample date, since the fresh value depends on the clock.
  EXPECT_EQ(field(first, "Date: ").size(), std::string("Wed, 16 Dec 2026 10:00:00 +0900").size());
  const std::string id = field(first, "Message-ID: ");
  EXPECT_EQ(id.front(), '<');
  EXPECT_TRUE(id.ends_with("@example.com>")) << id;
  EXPECT_NE(id, field(second, "Message-ID: "));
  // The same stamp gives the same text: a kept copy is what was sent.
  const TMessageStamp stamp = NewMessageStamp(d.From);
  // first is not cleared, so this build appends after the earlier output; the comparison below
  // takes just the last again.size() lines of it.
  BuildMessageLines(d, first, nullptr, &stamp);
  BuildMessageLines(d, again, nullptr, &stamp);
  EXPECT_EQ(Lines(first.end() - static_cast<std::ptrdiff_t>(again.size()), first.end()), again);
  // A sender without a usable domain still gives a well-formed id.
  EXPECT_TRUE(NewMessageStamp("postmaster").MessageId.ends_with("@localhost>"));
  EXPECT_TRUE(NewMessageStamp("山田 <t@例え.jp>").MessageId.ends_with("@localhost>"));
}

// Judging by the cases, HeaderAddress leaves a name bare when it is a run of atoms, quotes it when
// it holds doubled spaces or a backslash (the backslash then doubled), keeps a name that is
// already quoted, and uses a UTF-8 encoded word for non-ASCII text or text that starts like an
// encoded word.
TEST(MessageBuilder, DisplayNamesAreAtomsQuotedOrEncoded) {
  struct Case {
    std::string entry, header;
  } cases[] = {
      {"Sales <s@example.com>", "Sales <s@example.com>"},
      {"Taro  Yamada <t@example.com>", "\"Taro  Yamada\" <t@example.com>"},
      {"\"Doe, John Q.\" <j@example.com>", "\"Doe, John Q.\" <j@example.com>"},
      {"O'Brien <o@example.com>", "O'Brien <o@example.com>"},
      {"a\\b <a@example.com>", "\"a\\\\b\" <a@example.com>"},
      {"=?x?= <x@example.com>", "=?UTF-8?B?PT94Pz0=?= <x@example.com>"},  // would read as an encoded word
      {"営業部 <s@example.com>", "=?UTF-8?B?5Za25qWt6YOo?= <s@example.com>"},
      {"<bare@example.com>", "<bare@example.com>"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderAddress(c.entry), c.header) << c.entry;
}

// The agent setting is trimmed of its outer spaces and then replaces the built-in text on the
// User-Agent line.
TEST(MessageBuilder, SubjectFormsAndSettingAgent) {
  ASSERT_TRUE(WriteSetting(kSettingUserAgent, "  MyAgent 1.0 "));
  struct Case {
    std::string subject, encoding, line;
  } cases[] = {
      {"   ", "UTF-8", "Subject: "},
      {"Hello ", "UTF-8", "Subject: =?UTF-8?B?SGVsbG8=?="},  // no encoded space at the end
      {"Hello", "UTF-8 SingleLine", "Subject: =?UTF-8?B?SGVsbG8=?="},
      {"日本語", "ISO-2022-JP", "Subject: =?iso-2022-jp?B?GyRCRnxLXDhsGyhC?="},
      // What ISO-2022-JP cannot carry goes out in UTF-8, never as "?".
      {"日本😀", "ISO-2022-JP", "Subject: =?UTF-8?B?5pel5pys8J+YgA==?="},
      {"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ", "UTF-8",
       "Subject: =?UTF-8?B?44GC44GE44GG44GI44GK44GL44GN44GP44GR44GT44GV44GX44GZ?=\r\n"
       " =?UTF-8?B?44Gb44Gd44Gf44Gh44Gk44Gm44Go44Gq44Gr44Gs44Gt44Gu44Gv44Gy44G1?=\r\n"
       " =?UTF-8?B?44G444G7?="},
  };
  // out[6] is the Subject line and out[7] the User-Agent line because Basic's two remaining To
  // entries take positions 4 and 5, with no Cc, no thread fields and no priority; adding a header
  // line before Subject would move both positions.
  for (const Case& c : cases) {
    TComposeData d = Basic();
    d.Subject = c.subject;
    d.SubjectEncoding = c.encoding;
    Lines out;
    BuildMessageLines(d, out, nullptr, &kStamp);
    EXPECT_EQ(out[6], c.line) << c.subject;
    EXPECT_EQ(out[7], "User-Agent: MyAgent 1.0");
  }
  // Writes the agent setting back to empty once all the cases have run.
  WriteSetting(kSettingUserAgent, "");
}

// Every word of every encoder: at most 75 characters (the first at most 66),
// whole characters only, so each word decodes on its own and the words
// together give the text back.
TEST(MessageBuilder, EncodedWordsStayShortAndKeepCharactersWhole) {
  // Each text puts a word boundary near a multi-byte character: four-byte emoji, joined emoji
  // sequences, CJK mixed with ASCII, and one long run of plain ASCII words.
  const std::string texts[] = {
      "0123456789😀",
      std::string(31, 'x') + "😀",
      "会議の議事録について（第3回） and more ASCII words in a long subject line",
      "😀😁😂🤣😃😄😅😆😉😊😋😎😍😘🥰😗😙😚☺🙂🤗🤩🤔🤨😐😑😶🙄😏😣😥😮",
      "a漢b字c混d在e文f字g列h交i互j配k置l試m験n用o例p文q章r長s め",
      "👨‍👩‍👧‍👦 family",
  };
  // firstLimit is 66 for the folding encoders: with the 9 characters of "Subject: " in front, the
  // first line still stays within 75.
  struct TEncoder {
    const char* name;
    std::string (*encode)(std::string_view);
    bool iso;
    size_t firstLimit;
  };
  const TEncoder encoders[] = {
      {"UTF-8", [](std::string_view t) { return EncodeWordsUtf8(t, false, ' '); }, false, 66},
      {"ISO-2022-JP", [](std::string_view t) { return EncodeWordsIso2022Jp(t, true, ' '); }, true, 66},
      {"SingleLine", [](std::string_view t) { return EncodeSingleLineUtf8(t); }, false, 75},
  };
  for (const TEncoder& e : encoders)
    for (const std::string& text : texts) {
      const std::string encoded = e.encode(text);
      std::string joined;
      size_t index = 0;
      // Splits the output at each CRLF; each word after the first starts with one folding space,
      // which is removed before its length is checked.
      for (size_t start = 0; start < encoded.size(); ++index) {
        size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) end = encoded.size();
        std::string word = encoded.substr(start, end - start);
        start = end + 2;
        if (index > 0) word.erase(0, 1);  // the folding white space
        EXPECT_LE(word.size(), index == 0 ? e.firstLimit : 75u) << e.name << ": " << word;
        ASSERT_TRUE(word.starts_with("=?") && word.ends_with("?=")) << word;
        // Strips "=?" and "?=" and decodes the word alone; invalid UTF-8 or a U+FFFD replacement
        // character in the result means a word ended inside a character.
        const std::string decoded = DecodeEncodedWord(word.substr(2, word.size() - 4));
        EXPECT_TRUE(IsValidUtf8(decoded) && decoded.find("\xEF\xBF\xBD") == std::string::npos)
            << e.name << ": a word cut a character: " << word;
        joined += decoded;
      }
      // ISO-2022-JP has no emoji: each of those came out as "?".
      if (!e.iso || FitsIso2022Jp(text)) EXPECT_EQ(joined, text) << e.name;
    }
  // Empty text gives no encoded word at all, not an empty one.
  EXPECT_EQ(EncodeSingleLineUtf8(""), "");
  // Names are taken untrimmed by the ISO-2022-JP encoder, trimmed by the UTF-8 one.
  EXPECT_EQ(EncodeWordsIso2022Jp(" a", true, ' '), "=?iso-2022-jp?B?IGE=?=");
  EXPECT_EQ(EncodeWordsUtf8(" a", true, ' '), "=?UTF-8?B?YQ==?=");
}

// FitsIso2022Jp says whether the whole text can go out as ISO-2022-JP and come back the same; an
// emoji, an IBM extension kanji, a circled digit, half-width kana, Korean, or a fullwidth tilde or
// minus all make it false.
TEST(MessageBuilder, WhatIso2022JpCannotCarryGoesOutInUtf8) {
  struct Case {
    std::string text;
    bool fits;
  } cases[] = {
      {"日本語のテキスト、ＡＢＣ", true}, {"a?b", true},     {"", true},
      {"絵文字😀", false},                {"髙橋", false},   // an IBM extension row code
      {"①", false},                       {"ｶﾀｶﾅ", false},  // half-width kana would come back full-width
      {"森鷗外", false},                   {"한국어", false},
      // JIS 1-33 is the wave dash to every reader; a fullwidth tilde typed on
      // Windows would come back as that, so it goes in UTF-8.
      {"10〜12時", true},                  {"10～12時", false},
      {"−5℃", true},                      {"－5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FitsIso2022Jp(c.text), c.fits) << c.text;

  TComposeData d = Basic();
  d.SubjectEncoding = "ISO-2022-JP";
  d.TextEncoding = "ISO-2022-JP";
  d.FilenameEncoding = "ISO-2022-JP (RFC2231)";
  // With all three choices set to ISO-2022-JP and Basic's ASCII content nothing falls back, and a
  // zero mask gives no note.
  EXPECT_EQ(Iso2022JpFallbacks(d), 0u);
  EXPECT_EQ(Iso2022JpFallbackNote(0), "");
  d.Body = {"日本", "😀"};
  TAttachFile f;
  f.FileName = "髙橋.txt";
  d.Attachments = {f};
  // Iso2022JpFallbacks returns a bit mask: the emoji line sets FallbackBody and the 髙 in the file
  // name sets FallbackFileName, while the ASCII subject sets nothing.
  EXPECT_EQ(Iso2022JpFallbacks(d), FallbackBody | FallbackFileName);
  EXPECT_EQ(Iso2022JpFallbackNote(FallbackBody | FallbackFileName),
            "本文・添付ファイル名に ISO-2022-JP で表せない文字があるため、その部分は UTF-8 で送ります。");
  Lines out;
  // The whole body falls back, not just its emoji line: one UTF-8 base64 part, with CRLF after
  // every line, even though no base64 was chosen.
  BodyPartLines(d, out, d.Body);
  EXPECT_EQ(out, (Lines{"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64", "",
                        Base64Encode("日本\r\n😀\r\n")}));
  out.clear();
  AttachmentPartLines(f, d, out);
  // out[4] is the filename line; the fallback uses the UTF-8 RFC 2231 form, percent-encodes the
  // base name and leaves the extension plain.
  EXPECT_EQ(out[4], "\tfilename*0*=utf-8''%E9%AB%99%E6%A9%8B.txt");
}

// Each case gives the charset, the transfer encoding, then the body lines; the loop adds the fixed
// header text around them. The option names, misspelling included, are matched as written.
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
    // A fresh TComposeData, so TextEncoding is the only choice that differs from the defaults.
    TComposeData d;
    d.TextEncoding = c.encoding;
    Lines out;
    BodyPartLines(d, out, c.body);
    Lines expected = {"Content-Type: text/plain; " + c.expected[0], "Content-Transfer-Encoding: " + c.expected[1], ""};
    expected.insert(expected.end(), c.expected.begin() + 2, c.expected.end());
    EXPECT_EQ(out, expected) << c.encoding;
  }
}

// 57 bytes make exactly 76 base64 characters (57 / 3 × 4), so 115 bytes give two full lines and a
// last line for the one remaining byte, padded with two "=".
TEST(MessageBuilder, Base64LinesAre76CharactersFrom57ByteGroups) {
  Lines out;
  AppendBase64Lines(std::string(57 * 2 + 1, 'z'), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].size(), 76u);
  EXPECT_EQ(out[1].size(), 76u);
  EXPECT_EQ(out[2], "eg==");
}

// Builds only the attachment part for a two-byte file, with the given filename encoding and
// extension protection, so every case ends with the same data line.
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

// Each part has seven lines: Content-Type with name, transfer encoding, disposition with filename,
// an empty line, and the data. As the cases show, "Exclude from Encoding" writes the extension
// plain and in lower case after the encoded base, "None" encodes the whole name including the dot,
// "Separated Line" puts the extension in its own piece or folded line, and "ASCII Chars" turns
// each non-ASCII or reserved character into "_", quoting the value only when it is not a token.
TEST(MessageBuilder, AttachmentNameForms) {
  struct Case {
    std::string name, encoding, protection, type, nameLine, fileNameLines;
  } cases[] = {
      {"Réport.PDF", "UTF-8 (RFC2231)", "Exclude from Encoding", "application/pdf",
       "\tname*0*=utf-8''%52%C3%A9%70%6F%72%74.pdf", "\tfilename*0*=utf-8''%52%C3%A9%70%6F%72%74.pdf"},
      {"Réport.PDF", "UTF-8 (RFC2231)", "None", "application/pdf",
       "\tname*0*=utf-8''%52%C3%A9%70%6F%72%74%2E%50%44%46", "\tfilename*0*=utf-8''%52%C3%A9%70%6F%72%74%2E%50%44%46"},
      {"Réport.pdf", "UTF-8 (RFC2231)", "Separated Line", "application/pdf",
       "\tname*0*=utf-8''%52%C3%A9%70%6F%72%74;\r\n\tname*1*=.pdf",
       "\tfilename*0*=utf-8''%52%C3%A9%70%6F%72%74;\r\n\tfilename*1*=.pdf"},
      // The 18-byte piece would end inside the three bytes of 日: it goes whole to the next.
      {"ReportReportRepor日.doc", "UTF-8 (RFC2231)", "Exclude from Encoding", "application/msword",
       "\tname*0*=utf-8''%52%65%70%6F%72%74%52%65%70%6F%72%74%52%65%70%6F%72;\r\n\tname*1*=%E6%97%A5.doc",
       "\tfilename*0*=utf-8''%52%65%70%6F%72%74%52%65%70%6F%72%74%52%65%70%6F%72;\r\n\tfilename*1*=%E6%97%A5.doc"},
      {"日本.txt", "ISO-2022-JP (RFC2231)", "Separated Line", "application/octet-stream",
       "\tname*0*=iso-2022-jp'ja'%1B%24%42%46%7C%4B%5C%1B%28%42;\r\n\tname*1*=.txt",
       "\tfilename*0*=iso-2022-jp'ja'%1B%24%42%46%7C%4B%5C%1B%28%42;\r\n\tfilename*1*=.txt"},
      {"á.JPG", "UTF-8 (RFC2047)", "Exclude from Encoding", "image/jpeg", "\tname=\"=?UTF-8?B?w6E=?=.jpg\"",
       "\tfilename=\"=?UTF-8?B?w6E=?=.jpg\""},
      {"日本.txt", "ISO-2022-JP (RFC2047)", "Separated Line", "application/octet-stream",
       "\tname=\"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=\r\n .txt\"", "\tfilename=\"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=\r\n .txt\""},
      {"a b\"*.zip", "ASCII Chars", "None", "image/zip", "\tname=\"a b__.zip\"", "\tfilename=\"a b__.zip\""},
      {"日x.gif", "ASCII Chars", "Separated Line", "image/gif", "\tname=_x.gif", "\tfilename=_x.gif"},
      // Plain ASCII needs no encoding in any form, and is written as typed.
      {"Report.PDF", "UTF-8 (RFC2231)", "Separated Line", "application/pdf", "\tname=\"Report.PDF\"",
       "\tfilename=\"Report.PDF\""},
      {".bashrc", "ISO-2022-JP (RFC2231)", "Separated Line", "application/octet-stream", "\tname=\".bashrc\"",
       "\tfilename=\".bashrc\""},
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
  // For each name the filename pieces are taken apart again: the first piece carries the
  // iso-2022-jp'ja' prefix and at most 18 bytes, each later piece at most 21, and any piece that
  // holds an escape must end with the escape back to ASCII.
  const std::string names[] = {
      "あいうえおかき.txt",                      // the escape back to ASCII used to be cut in two
      "見積書(改訂版)_2026年度下期分のご案内.pdf",  // modes change inside pieces
      "高橋さんの資料.doc",
      "abcdefghijklmnopqrstuvwxyzあ.txt",
  };
  for (const std::string& name : names) {
    // base is the name without its extension; under "Exclude from Encoding" the extension ends the
    // last piece as four plain characters.
    const std::string base = name.substr(0, name.rfind('.'));
    const Lines lines = AttachLines(name, "ISO-2022-JP (RFC2231)", "Exclude from Encoding");
    // lines[4] holds every filename piece, joined by ";" and CRLF, within one element.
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
    // Each piece decoded alone and all the pieces decoded together must both give back base.
    EXPECT_EQ(piecesDecoded, base) << name;
    EXPECT_EQ(CodePageToUtf8(50220, joinedBytes), base) << name;
  }
}

// One parameter value, never folded with ";" (that would start another
// parameter); quoted when it is not a token.
TEST(MessageBuilder, AsciiNameIsOneValueCutTo58Characters) {
  // 57 characters plus ".txt" pass whole and unquoted; 200 are cut to 58 before the extension,
  // which is kept; each Japanese character becomes one "_", and the space forces quotes.
  Lines out = AttachLines(std::string(57, 'n') + ".txt", "ASCII Chars", "None");
  EXPECT_EQ(out[1], "\tname=" + std::string(57, 'n') + ".txt");
  out = AttachLines(std::string(200, 'n') + ".txt", "ASCII Chars", "None");
  EXPECT_EQ(out[4], "\tfilename=" + std::string(58, 'n') + ".txt");
  out = AttachLines("見積書 rev2.pdf", "ASCII Chars", "None");
  EXPECT_EQ(out[4], "\tfilename=\"___ rev2.pdf\"");
}

// Built-in types: ".WAVE" maps to audio/wav regardless of case, and a name with no extension maps
// to application/octet-stream.
TEST(MessageBuilder, ContentTypeTableFileComesFirst) {
  EXPECT_EQ(ContentTypeForFile("x.WAVE"), "Content-Type: audio/wav;");
  EXPECT_EQ(ContentTypeForFile("noext"), "Content-Type: application/octet-stream;");
  // The table file starts with a UTF-8 byte order mark and lists .pdf twice in different cases, so
  // the checks show that the mark is skipped, keys match regardless of case, and the first match
  // wins.
  WriteBytes(gFolder->Dir() / "FileContentType.ini", "\xEF\xBB\xBF.PDF=application/x-mine\r\n.png=\r\n.pdf=second\r\n");
  // Only the extension counts, not the directories in the path.
  EXPECT_EQ(ContentTypeForFile("/some/where/r.pdf"), "Content-Type: application/x-mine;");
  EXPECT_EQ(ContentTypeForFile("p.png"), "Content-Type: image/png;");  // empty value: built-in table
  std::filesystem::remove(gFolder->Dir() / "FileContentType.ini");
}

// Two attachments make the message multipart/mixed: the preamble text, the text part, each
// attachment part after a boundary, and a closing boundary with "--" added.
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
  // The parameter line is a tab, Boundary=", the value and a closing quote, so substr(11, size -
  // 12) takes just the value, which starts with "--<" and is 38 characters long (3 + 32 + 3).
  ASSERT_EQ(mime[2].rfind("\tBoundary=\"--<", 0), 0u);
  std::string b = mime[2].substr(11, mime[2].size() - 12);
  EXPECT_EQ(b.size(), 3 + 32 + 3u);
  Lines rest(mime + 3, out.end());
  Lines part = {"Content-Type: application/octet-stream;", "\tname=\"x.bin\"", "Content-Transfer-Encoding: base64",
                "Content-Disposition: attachment;", "\tfilename=\"x.bin\"", "", "AAE="};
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
  // A second build without a stamp gets a new boundary; the position taken from the first output
  // applies because the header lines before it are the same in number.
  EXPECT_NE(again[mime - out.begin() + 2], mime[2]);
}

// Typed CR or LF in a recipient, the subject, In-Reply-To or Reply-To is reported by
// CheckHeaderInput, and a build done anyway still starts no line with Bcc and leaves no newline
// before an X-Evil field.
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

// As the cases show, an empty entry and a bare name like postmaster pass; a name with no address,
// a bracketed address with no domain, or a CR inside an entry fail.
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
  // A "*" entry in Bcc passes next to a real address; an empty From is then rejected.
  EXPECT_EQ(CheckHeaderInput(d), "");
  d.From = "";
  EXPECT_NE(CheckHeaderInput(d), "");
  // A plain address that does not parse is written as typed.
  EXPECT_EQ(HeaderAddress(" postmaster "), "postmaster");
}

// RfcDate writes local time with the offset of TZ on that date: Tokyo gives +0900, and St John's
// in January gives -0330, a half-hour offset with a minus sign.
TEST(MessageBuilder, RfcDateInTheLocalZone) {
  // The text behind getenv's pointer may change after setenv, so it is copied before TZ is
  // changed.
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
  // Puts back the earlier TZ, or unsets it if there was none, and calls tzset so later tests use
  // it.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace brevilo
