// Every option combination of an outgoing message is read back by our own
// MIME tree and by Python's email package to the same subject, addresses,
// body text and attachment names and bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "compose/ComposeRules.h"
#include "compose/ComposeTestSupport.h"
#include "compose/MessageBuilder.h"
#include "mail/Address.h"
#include "mail/HeaderAccess.h"
#include "mail/MimePart.h"
#include "mail/Utf16.h"
#include "mail/ViewItem.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Writes one .eml file for every combination of subject, text and filename encoding for each of
// five typed contents, then reads each file back twice: through a Python script that prints tagged
// hex fields, and through the program's own view item and attachment reader. Both readings fill a
// TParsed, and each field is compared with what was typed, adjusted by ExpectedName for the
// filename option and by PythonReads for how Python joins encoded words. The Python reading also
// gives the raw subject, the Date, the Message-ID and any parser defects, which are checked on
// that side only.
struct TParsed {
  std::string subject, body, date, messageId, subjectRaw;
  std::vector<std::pair<std::string, std::string>> from, to, cc, attachments;
  Lines defects;
};

// Turns one hex word from the script back into bytes, two digits per byte; "-" stands for an empty
// value, and an odd last digit is dropped.
std::string Unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs the script once on every file and reads all its output before parsing. Each line is a key
// and up to two hex words: "file" starts a new record, "end" stores it under the decoded file
// name, other keys fill one field, and unknown keys are ignored. If popen fails the map stays
// empty, which the size check in the test then reports.
std::map<std::string, TParsed> ParseWithPython(const Lines& files) {
  std::string command = "/usr/bin/python3 " + std::string(BREVILO_SOURCE_DIR) + "/tests/compose/parse_message.py";
  for (const auto& f : files) command += " '" + f + "'";
  std::map<std::string, TParsed> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::string text;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // A nonzero exit fails the test, but the output read so far is still parsed.
  EXPECT_EQ(pclose(pipe), 0);
  TParsed current;
  std::string file;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, a, b;
    words >> key >> a >> b;
    if (key == "file") file = Unhex(a), current = TParsed();
    if (key == "subject") current.subject = Unhex(a);
    if (key == "body") current.body = Unhex(a);
    if (key == "from") current.from.emplace_back(Unhex(a), Unhex(b));
    if (key == "to") current.to.emplace_back(Unhex(a), Unhex(b));
    if (key == "cc") current.cc.emplace_back(Unhex(a), Unhex(b));
    if (key == "attach") current.attachments.emplace_back(Unhex(a), Unhex(b));
    if (key == "defect") current.defects.push_back(Unhex(a));
    if (key == "date") current.date = Unhex(a);
    if (key == "message_id") current.messageId = Unhex(a);
    if (key == "subject_raw") current.subjectRaw = Unhex(a);
    if (key == "end") out[file] = current;
  }
  return out;
}

// Splits a stored list at commas outside quotes and keeps only the entries ParseAddress accepts,
// as (name, local@domain) pairs in the form the script prints.
std::vector<std::pair<std::string, std::string>> OurAddresses(std::string_view stored) {
  Lines entries;
  SplitQuoted(',', entries, stored, true);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : entries) {
    TMailAddress a;
    if (ParseAddress(e, a)) out.emplace_back(a.name, a.local + "@" + a.domain);
  }
  return out;
}

// Reads the subject and addresses through TViewItem, the body through MessageTextOfFile and the
// attachments through SourceAttachments with a fresh TComposeContext.
TParsed ParseWithOurTree(const std::string& path) {
  TParsed p;
  TViewItem item(path);
  EXPECT_TRUE(item.Load(true));
  p.subject = item.Subject;
  p.from = OurAddresses(item.From);
  p.to = OurAddresses(item.To);
  p.cc = OurAddresses(item.Cc);
  p.body = MessageTextOfFile(path);
  TComposeContext c;
  for (auto& a : SourceAttachments(path, c)) p.attachments.emplace_back(a.FileName, a.Data);
  return p;
}

// Line breaks as "\n" and without the final ones: a multipart text part keeps
// the empty line before the boundary in our tree.
std::string NormalBody(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops each CR that comes just before an LF; a lone CR is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What "ASCII Chars" makes of a name: every other character becomes "_".
std::string AsciiName(const std::string& name) {
  // Works on the UTF-16 units of the base name, cut to 58 units, or to 57 when unit 58 would be a
  // high surrogate left without its pair.
  std::u16string s = Utf8ToUtf16(name.substr(0, name.rfind('.')));
  if (s.size() > 58) s.resize(s[57] >= 0xD800 && s[57] <= 0xDBFF ? 57 : 58);
  std::string out;
  for (char16_t c : s) {
    if (c >= 0xDC00 && c <= 0xDFFF) continue;  // one "_" for a surrogate pair
    out += (c < 32 || c > 126 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
               ? '_'
               : static_cast<char>(c);
  }
  // The extension is kept whole after the cut and put in lower case.
  std::string ext = name.substr(name.rfind('.'));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out + ext;
}

// Printable ASCII with no quote, no backslash and no "=?" is what the builder writes as typed
// under every option.
bool IsPlainName(const std::string& name) {
  return name.find("=?") == std::string::npos &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= 32 && c <= 126 && c != '"' && c != '\\'; });
}

std::string ExpectedName(const std::string& name, const std::string& encoding, const std::string& protection) {
  if (encoding == "ASCII Chars") return AsciiName(name);
  if (IsPlainName(name)) return name;  // nothing encoded, so nothing protected
  // With "None" the extension is encoded with the rest of the name, so its case is kept.
  if (protection == "None") return name;
  std::string lower = name;
  size_t dot = lower.rfind('.');
  for (size_t i = dot; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  return lower;  // the extension goes out in lower case
}

using TNames = std::vector<std::pair<std::string, std::string>>;

// What the user typed into one mail.
struct TContent {
  const char* what;
  std::string subject, from, to, cc;
  Lines body;
  std::vector<std::string> fileNames;
};

// The five contents cover Japanese, emoji including a joined family sequence, long names and lines
// that must fold, ASCII names with commas and parentheses, and a mix with characters ISO-2022-JP
// cannot carry, so both the kept and the fallback paths run.
const TContent kContents[] = {
    {"Japanese", "来週の打ち合わせについて", "営業部", "山田 太郎", "佐藤花子",
     {"こんにちは。", ".ドットで始まる行", "", "a=b?c d", "以上です"}, {"報告書.PDF", "会議資料_2026年12月版.xlsx"}},
    {"emoji", "お祝い🎉🎂 congratulations 😀", "絵文字😀さん", "👨‍👩‍👧‍👦 家族", "Bob 🙂",
     {"おめでとう🎉", "👍 thumbs up"}, {"写真📷.jpg", "🎂.png"}},
    {"long", std::string("会議の議事録について（第3回）") + "とても長い件名が続きます。" + "最後まで読めるでしょうか" +
                 " and more ASCII words at the end",
     "株式会社ブレヴィロ東日本営業本部第二営業部長", "とても長い名前の受取人さんですがちゃんと読めますか",
     "Dr. Christopher Alexander Montgomery-Smith III", {std::string(300, 'x'), "長い行" + std::string(200, 'y')},
     {"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ_第2版.txt",
      "a-very-long-ascii-file-name-that-needs-more-than-one-line-of-header.pdf"}},
    {"ASCII only", "Quarterly report, final version (v2)", "Sales Team", "O'Brien, Pat", "Dr. Who (the Doctor)",
     {"Hello,", "", "see the attached files."}, {"report-final.pdf", "data.bin"}},
    {"mixed", "Re: [ml:123] 見積書 for ACME社 (rev. 2)", "山田 Taro", "Bob 鈴木", "髙橋 一郎",
     {"Mixed 日本語 and English", "髙橋さん、①の件です。"}, {"見積書 rev2.pdf", "ｶﾀｶﾅ.txt"}},
};

// Python 3.11 keeps the white space between two encoded words of a display
// name (RFC 2047 6.2 says to drop it): a name too long for one word comes
// back with a space where its words meet. What Python reads for typed names.
TNames PythonReads(TNames names) {
  for (auto& [name, address] : names) {
    const std::string header = HeaderAddress(name + " <x@example.com>");
    // A name HeaderAddress writes without encoded words is read exactly as typed.
    if (!header.starts_with("=?")) continue;
    std::string read;
    for (size_t start = 0; (start = header.find("=?", start)) != std::string::npos;) {
      // The "?=" search starts after the charset and the encoding letter, found as the next two
      // "?" after "=?", so the "?" and "=" inside the encoded text are not taken for the end.
      const size_t end = header.find("?=", header.find('?', header.find('?', start + 2) + 1) + 1);
      read += (read.empty() ? "" : " ") + DecodeEncodedWord(header.substr(start + 2, end - start - 2));
      start = end + 2;
    }
    name = read;
  }
  return names;
}

TEST(RoundTrip, EveryEncodingChoiceReadsBackWhatWasTyped) {
  std::string binary;
  // Because 7 and 256 share no factor, i * 7 & 0xFF runs through all 256 byte values in every 256
  // steps, so the 1000 bytes hold every byte value.
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>((i * 7) & 0xFF);
  struct TBuilt {
    std::string path, subjectEncoding, textEncoding, filenameEncoding, protection;
    const TContent* content;
    TComposeData data;
  };
  std::vector<TBuilt> built;
  int serial = 0;
  for (const TContent& content : kContents) {
    TComposeData base;
    base.From = content.from + " <sales@example.com>";
    base.ToList = {content.to + " <taro@example.jp>", "plain@example.com"};
    base.CcList = {content.cc + " <cc@example.com>"};
    base.Subject = content.subject;
    base.Body = content.body;
    base.InReplyTo = "<parent@example.com>";
    for (size_t i = 0; i < content.fileNames.size(); ++i) {
      TAttachFile f;
      f.FileName = content.fileNames[i];
      // The first attachment gets the binary data and the second a six-byte header with NUL bytes.
      f.Data = i == 0 ? binary : std::string("PK\3\4\0\0", 6);
      base.Attachments.push_back(f);
    }
    // The counter runs across all combinations of one content, so the extension protections take
    // turns instead of multiplying the number of files.
    size_t protection = 0;
    for (const char* subject : kSubjectEncodings)
      for (const char* text : kTextEncodings)
        for (const char* filename : kFilenameEncodings) {
          TComposeData d = base;
          d.SubjectEncoding = subject;
          d.TextEncoding = text;
          d.FilenameEncoding = filename;
          d.FileExtProtection = kFileExtProtections[protection++ % std::size(kFileExtProtections)];
          Lines lines;
          BuildMessageLines(d, lines);
          std::string path = gFolder->Dir() / ("m" + std::to_string(++serial) + ".eml");
          WriteBytes(path, CrLfText(lines));
          built.push_back({path, subject, text, filename, d.FileExtProtection, &content, d});
        }
  }
  Lines paths;
  for (const auto& b : built) paths.push_back(b.path);
  auto python = ParseWithPython(paths);
  // One record per file; fewer records mean the script failed or skipped files.
  ASSERT_EQ(python.size(), built.size());

  for (const auto& b : built) {
    const TContent& c = *b.content;
    const std::string what = std::string(c.what) + ": " + b.subjectEncoding + " / " + b.textEncoding + " / " +
                             b.filenameEncoding + " / " + b.protection;
    const TParsed& py = python[b.path];
    const TParsed ours = ParseWithOurTree(b.path);
    const TNames from = {{c.from, "sales@example.com"}};
    const TNames to = {{c.to, "taro@example.jp"}, {"", "plain@example.com"}};
    const TNames cc = {{c.cc, "cc@example.com"}};
    std::string body;
    for (const auto& line : c.body) body += (body.empty() ? "" : "\n") + line;
    // Both readings must match the same expectations, apart from Python's way of joining name
    // words and the folding white space it keeps in a separated extension.
    for (const TParsed* p : {&py, &ours}) {
      const char* who = p == &py ? "python" : "ours";
      TNames attachments;
      for (const TAttachFile& file : b.data.Attachments) {
        std::string expected = ExpectedName(file.FileName, b.filenameEncoding, b.protection);
        // A strict reader keeps the folding white space of the separated
        // extension line inside a quoted RFC 2047 name; ours drops it.
        if (p == &py && b.protection == "Separated Line" && b.filenameEncoding.find("RFC2047") != std::string::npos &&
            !IsPlainName(file.FileName)) {
          // The script is expected to keep a space where the name went out in ISO-2022-JP and a
          // tab where it went out in UTF-8, whether by choice or by fallback.
          const bool iso = b.filenameEncoding[0] == 'I' && FitsIso2022Jp(file.FileName);
          expected.insert(expected.rfind('.'), iso ? " " : "\t");
        }
        attachments.emplace_back(expected, file.Data);
      }
      EXPECT_EQ(p->subject, c.subject) << who << ": " << what;
      EXPECT_EQ(p->from, p == &py ? PythonReads(from) : from) << who << ": " << what;
      EXPECT_EQ(p->to, p == &py ? PythonReads(to) : to) << who << ": " << what;
      EXPECT_EQ(p->cc, p == &py ? PythonReads(cc) : cc) << who << ": " << what;
      // The typed lines joined with "\n" are compared with the read body once CRLFs and trailing
      // line breaks are gone.
      EXPECT_EQ(NormalBody(p->body), body) << who << ": " << what;
      EXPECT_EQ(p->attachments, attachments) << who << ": " << what;
    }
    // RFC 2047 forbids encoded words in parameters, which is what the
    // RFC2047 choices write for the readers that know no RFC 2231; that is
    // the one defect a strict reader may find, and only there.
    Lines defects = py.defects;
    if (b.filenameEncoding.find("RFC2047") != std::string::npos)
      std::erase_if(defects, [](const std::string& d) {
        return (d.starts_with("Content-Type: ") || d.starts_with("Content-Disposition: ")) &&
               (d.ends_with("encoded word inside quoted string") ||
                d.ends_with("missing trailing whitespace after encoded-word"));
      });
    // Any other defect, under any option, fails the test.
    EXPECT_EQ(defects, Lines{}) << what;
    EXPECT_FALSE(py.date.empty()) << what;
    EXPECT_TRUE(py.messageId.starts_with("<") && py.messageId.ends_with("@example.com>")) << what;
    // An ISO-2022-JP subject choice is kept when it can carry the text, else UTF-8.
    if (b.subjectEncoding == "ISO-2022-JP") {
      // The raw subject shows which charset the builder used, so a text ISO-2022-JP cannot carry
      // must have gone out in UTF-8 words.
      const bool iso = py.subjectRaw.find("=?iso-2022-jp?") != std::string::npos;
      EXPECT_EQ(iso, FitsIso2022Jp(c.subject)) << what;
      if (!iso) EXPECT_NE(py.subjectRaw.find("=?UTF-8?"), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace brevilo
