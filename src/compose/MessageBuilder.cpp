#include "compose/MessageBuilder.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "accounts/DataFolder.h"
#include "accounts/Settings.h"
#include "mail/Address.h"
#include "mail/Charset.h"
#include "mail/HeaderAccess.h"
#include "mail/MimeCodecs.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "mail/Utf16.h"

namespace brevilo {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// RFC 2047 limits an encoded word to 75 characters. The first word of a
// field is kept shorter so that "Subject: " and it stay within one line.
constexpr size_t kMaxWord = 75;
constexpr size_t kMaxFirstWord = 66;

enum class TWordCharset { Utf8, Iso2022Jp };

// Encoded words of whole characters (a surrogate pair or a multi-byte
// sequence is never cut), each as long as its limit allows. Every
// ISO-2022-JP word is converted on its own, so it starts and ends in ASCII.
std::vector<std::string> EncodedWords(std::string_view text, TWordCharset charset, size_t firstLimit) {
  const std::string_view prefix = charset == TWordCharset::Utf8 ? "=?UTF-8?B?" : "=?iso-2022-jp?B?";
  auto bytesOf = [charset](std::u16string_view piece) {
    std::string utf8 = Utf16ToUtf8(piece);
    return charset == TWordCharset::Utf8 ? utf8 : Utf8ToIso2022Jp(utf8);
  };
  const std::u16string s = Utf8ToUtf16(text);
  std::vector<std::string> words;
  std::string bytes;  // the piece so far, in the word's charset
  size_t start = 0, limit = firstLimit;
  for (size_t i = 0; i < s.size();) {
    const size_t width = IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1]) ? 2 : 1;
    std::string longer = bytesOf(std::u16string_view(s).substr(start, i + width - start));
    if (i > start && prefix.size() + (longer.size() + 2) / 3 * 4 + 2 > limit) {
      words.push_back(std::string(prefix) + Base64Encode(bytes) + "?=");
      start = i;
      limit = kMaxWord;
      continue;
    }
    bytes = std::move(longer);
    i += width;
  }
  if (start < s.size()) words.push_back(std::string(prefix) + Base64Encode(bytes) + "?=");
  return words;
}

// Bytes cut into RFC 2231 pieces of first bytes, then further bytes each; an
// empty text still gives one (empty) piece.
std::vector<std::string> CutBytes(std::string_view t, size_t first, size_t further) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  size_t size = first;
  do {
    size_t n = std::min(size, t.size() - pos);
    // A UTF-8 sequence stays in one piece: readers may decode pieces one by one.
    while (n > 0 && pos + n < t.size() && (static_cast<unsigned char>(t[pos + n]) & 0xC0) == 0x80) --n;
    if (n == 0) n = std::min(size, t.size() - pos);
    pieces.emplace_back(t.substr(pos, n));
    pos += n;
    size = further;
  } while (pos < t.size());
  return pieces;
}

// ISO-2022-JP bytes cut the same way, but every piece is a text of its own:
// it ends on a character boundary and back in ASCII, and the next one opens
// with its own escape sequence. Readers that decode the pieces one by one get
// the characters; the joined bytes still decode to the same text.
std::vector<std::string> CutIso2022JpBytes(std::string_view t, size_t first, size_t further) {
  constexpr std::string_view kToAscii = "\x1B(B";
  std::vector<std::string> pieces(1);
  std::string_view mode, pieceMode;  // escape sequences in force; empty for ASCII
  size_t limit = first;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '\x1B') {
      const size_t length = std::min(t.compare(i, 3, "\x1B$(") == 0 ? size_t{4} : size_t{3}, t.size() - i);
      mode = t.substr(i, length) == kToAscii ? std::string_view() : t.substr(i, length);
      i += length;
      continue;
    }
    const size_t width = mode.size() > 1 && mode[1] == '$' ? 2 : 1;
    const std::string_view ch = t.substr(i, std::min(width, t.size() - i));
    i += ch.size();
    size_t need = ch.size();
    if (mode != pieceMode) need += mode.empty() ? kToAscii.size() : mode.size();
    if (!mode.empty()) need += kToAscii.size();  // the way back at the end of the piece
    if (!pieces.back().empty() && pieces.back().size() + need > limit) {
      if (!pieceMode.empty()) pieces.back() += kToAscii;
      pieces.emplace_back();
      pieceMode = {};
      limit = further;
    }
    std::string& piece = pieces.back();
    if (mode != pieceMode) {
      piece += mode.empty() ? kToAscii : mode;
      pieceMode = mode;
    }
    piece += ch;
  }
  if (!pieceMode.empty()) pieces.back() += kToAscii;
  return pieces;
}

std::string JoinWords(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += separator;
    out += words[i];
  }
  return out;
}

// A display name as RFC 5322 wants it: atoms, else a quoted string, and
// encoded words only for what plain ASCII cannot say.
std::string DisplayName(std::string_view name) {
  const std::string_view n = TrimView(name);
  bool printable = true, atoms = true;
  for (size_t i = 0; i < n.size(); ++i) {
    const auto c = static_cast<unsigned char>(n[i]);
    if (c < 32 || c > 126) printable = false;
    const bool atext = std::isalnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
                                               std::string_view::npos;
    if (!atext && !(c == ' ' && n[i - 1] != ' ')) atoms = false;
  }
  // "=?" in plain text would be read as the start of an encoded word.
  if (!printable || n.find("=?") != std::string_view::npos) return EncodeWordsUtf8(n, true, ' ');
  if (atoms) return std::string(n);
  std::string quoted = "\"";
  for (char c : n) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Message ids of a References value, each "<...>", in order.
std::vector<std::string> MessageIds(std::string_view text) {
  std::vector<std::string> ids;
  for (size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
    const size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view id = text.substr(open, close - open + 1);
    if (id.find('@') != std::string_view::npos && id.find_first_of(" \t\r\n<", 1) == std::string_view::npos)
      ids.emplace_back(id);
    open = close;
  }
  return ids;
}

// "References:" of a reply: the original's references followed by the id it
// answers, one id a line. Nothing when the answered id is not a message id.
void ReferencesLines(const TComposeData& data, std::vector<std::string>& output) {
  const std::vector<std::string> answered = MessageIds(data.InReplyTo);
  if (answered.empty()) return;
  std::vector<std::string> ids = MessageIds(data.References);
  std::erase(ids, answered.front());
  ids.push_back(answered.front());
  for (size_t i = 0; i < ids.size(); ++i) output.push_back((i == 0 ? "References: " : " ") + ids[i]);
}

// Header values typed by the user never carry a line break into the header.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// An entry the address parser cannot split that may still go out as typed
// ("postmaster", "user@host" forms without a domain dot and the like).
bool IsPlainAddress(std::string_view entry) {
  std::string_view t = TrimView(entry);
  if (t.empty()) return false;
  for (unsigned char c : t)
    if (c <= 32 || c >= 127 || std::string_view("<>()[],;:\"\\").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// A file name that needs no encoding: printable ASCII that a quoted string
// holds as it is and no reader takes for an encoded word.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.find("=?") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 32 && c <= 126 && c != '"' && c != '\\'; });
}

// A parameter value as a token when it is one, else as a quoted string.
std::string QuotedIfNeeded(const std::string& value) {
  if (!value.empty() && value.find_first_of(" ()<>@,;:\\\"/[]?=") == std::string::npos) return value;
  return "\"" + value + "\"";
}

void SplitExtension(std::string_view fileName, std::string& base, std::string& ext) {
  size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) {
    base = std::string(fileName);
    ext.clear();
  } else {
    base = std::string(fileName.substr(0, dot));
    ext = AsciiLower(fileName.substr(dot));
  }
}

void AddressLines(const char* field, std::vector<std::string>& list, std::vector<std::string>& output) {
  std::erase_if(list, [](const std::string& e) { return e.empty(); });
  for (size_t i = 0; i < list.size(); ++i) {
    std::string line = i == 0 ? std::string(field) : std::string(" ");
    line += HeaderAddress(list[i]);
    if (i + 1 < list.size()) line += ",";
    output.push_back(std::move(line));
  }
}

std::string StripTrailingControls(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && static_cast<unsigned char>(line[n - 1]) < 32) --n;
  return std::string(line.substr(0, n));
}

std::string PercentEncodeAll(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

struct TBuiltinType {
  const char* ext;
  const char* type;
};
constexpr TBuiltinType kBuiltinTypes[] = {
    {".doc", "application/msword"},     {".docx", "application/msword"},    {".xls", "application/msexel"},
    {".xlsx", "application/msexel"},    {".ppt", "application/mspowerpoint"}, {".pptx", "application/mspowerpoint"},
    {".pps", "application/mspowerpoint"}, {".ppsx", "application/mspowerpoint"}, {".pdf", "application/pdf"},
    {".jpg", "image/jpeg"},             {".jpeg", "image/jpeg"},             {".png", "image/png"},
    {".gif", "image/gif"},              {".tif", "image/tiff"},              {".tiff", "image/tiff"},
    {".bmp", "image/x-bmp"},            {".zip", "image/zip"},               {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},              {".wave", "audio/wav"},              {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
};

}  // namespace

std::string EncodeWordsUtf8(std::string_view text, bool, char foldChar) {
  return JoinWords(EncodedWords(TrimView(text), TWordCharset::Utf8, kMaxFirstWord), std::string("\r\n") + foldChar);
}

std::string EncodeWordsIso2022Jp(std::string_view text, bool isName, char foldChar) {
  const std::string_view t = isName ? text : TrimView(text);
  return JoinWords(EncodedWords(t, TWordCharset::Iso2022Jp, kMaxFirstWord), std::string("\r\n") + foldChar);
}

std::string EncodeSingleLineUtf8(std::string_view text) {
  return JoinWords(EncodedWords(text, TWordCharset::Utf8, kMaxWord), "\r\n\t");
}

std::string HeaderAddress(std::string_view entry) {
  std::string clean = OneLine(entry);
  TMailAddress a;
  if (!ParseAddress(clean, a)) return TrimBytes(clean);
  const std::string address = "<" + a.local + "@" + a.domain + ">";
  const std::string name = DisplayName(a.name);
  return name.empty() ? address : name + " " + address;
}

std::string CheckHeaderInput(const TComposeData& data) {
  struct TField {
    const char* name;
    const std::string* value;
  };
  for (const TField& f : {TField{"From", &data.From}, TField{"Reply-To", &data.ReplyTo},
                          TField{"In-Reply-To", &data.InReplyTo}, TField{"件名", &data.Subject}})
    if (HasLineBreak(*f.value)) return std::string(f.name) + " 欄に改行が含まれています。";
  auto checkAddress = [](const char* field, const std::string& entry) -> std::string {
    if (HasLineBreak(entry)) return std::string(field) + " 欄のアドレスに改行が含まれています。\r\n" + OneLine(entry);
    TMailAddress a;
    if (TrimView(entry).empty() || ParseAddress(entry, a) || IsPlainAddress(entry)) return "";
    return std::string(field) + " 欄のアドレスを解釈できません。\r\n\"" + entry + "\"";
  };
  std::string error = checkAddress("From", data.From);
  if (TrimView(data.From).empty()) error = "From 欄が空です。";
  if (error.empty() && !TrimView(data.ReplyTo).empty()) error = checkAddress("Reply-To", data.ReplyTo);
  for (const auto& [field, list] : {std::pair{"To", &data.ToList}, std::pair{"Cc", &data.CcList},
                                    std::pair{"Bcc", &data.BccList}})
    for (const std::string& entry : *list) {
      if (!error.empty()) return error;
      // A Bcc entry that begins with "*" is a marker, never an address.
      if (std::string_view(field) == "Bcc" && !entry.empty() && entry[0] == '*') {
        if (HasLineBreak(entry)) error = checkAddress(field, entry);
        continue;
      }
      error = checkAddress(field, entry);
    }
  return error;
}

TMessageStamp NewMessageStamp(std::string_view from) {
  TMailAddress a;
  // The id's right-hand side must be a plain domain name (no 8-bit text, no literal).
  const bool usable = ParseAddress(OneLine(from), a) && !a.domain.empty() &&
                      std::all_of(a.domain.begin(), a.domain.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
                      });
  return {RfcDate(NowLocal()), MakeMessageId(usable ? a.domain : "localhost"), MakeBoundary(from)};
}

void BuildMessageLines(TComposeData& data, std::vector<std::string>& output, const std::vector<std::string>* body,
                       const TMessageStamp* stamp) {
  const TMessageStamp fresh = stamp ? TMessageStamp() : NewMessageStamp(data.From);
  if (!stamp) stamp = &fresh;
  if (!stamp->Date.empty()) output.push_back("Date: " + stamp->Date);
  if (!stamp->MessageId.empty()) output.push_back("Message-ID: " + OneLine(stamp->MessageId));
  output.push_back("From: " + HeaderAddress(data.From));
  output.push_back("Reply-To: " + HeaderAddress(data.ReplyTo.empty() ? data.From : data.ReplyTo));
  if (!data.InReplyTo.empty()) output.push_back("In-Reply-To: " + OneLine(data.InReplyTo));
  ReferencesLines(data, output);
  AddressLines("To: ", data.ToList, output);
  AddressLines("Cc: ", data.CcList, output);

  std::string subject = OneLine(data.Subject);
  if (TrimView(subject).empty()) {
    output.push_back("Subject: ");
  } else if (AsciiEqualsIgnoreCase(data.SubjectEncoding, "ISO-2022-JP") && FitsIso2022Jp(subject)) {
    output.push_back("Subject: " + EncodeWordsIso2022Jp(subject, false, ' '));
  } else if (AsciiEqualsIgnoreCase(data.SubjectEncoding, "UTF-8 SingleLine")) {
    output.push_back("Subject: " + EncodeSingleLineUtf8(TrimView(subject)));
  } else {
    output.push_back("Subject: " + EncodeWordsUtf8(subject, false, ' '));
  }
  if (data.Urgent) {
    output.push_back("Priority: urgent");
    output.push_back("X-Priority: 1");
  }
  const std::string agent = UserAgentText();
  output.push_back("User-Agent: " + agent);
  output.push_back("X-Mailer: " + agent);
  output.push_back("Mime-Version: 1.0");

  const std::vector<std::string>& text = body ? *body : data.Body;
  if (data.Attachments.empty()) {
    BodyPartLines(data, output, text);
    return;
  }
  const std::string boundary = stamp->Boundary.empty() ? MakeBoundary(data.Subject) : stamp->Boundary;
  output.push_back("Content-Type: multipart/mixed;");
  output.push_back("\tBoundary=\"" + boundary + "\"");
  output.push_back("");
  output.push_back("This is a multi-part message in MIME format.");
  output.push_back("");
  output.push_back("--" + boundary);
  BodyPartLines(data, output, text);
  output.push_back("");
  for (const TAttachFile& file : data.Attachments) {
    output.push_back("--" + boundary);
    AttachmentPartLines(file, data, output);
  }
  output.push_back("--" + boundary + "--");
}

bool FitsIso2022Jp(std::string_view text) {
  const std::string bytes = Utf8ToIso2022Jp(text);
  // The encoder writes "?" for what it cannot map, and codes of the
  // extension rows (NEC and IBM) that only Windows readers know.
  size_t questionMarks = 0;
  bool twoBytes = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      twoBytes = i + 1 < bytes.size() && bytes[i + 1] == '$';
      i += bytes.compare(i, 3, "\x1B$(") == 0 ? 3 : 2;
      continue;
    }
    if (!twoBytes) {
      questionMarks += c == '?';
      continue;
    }
    const bool jisX0208Row = (c >= 0x21 && c <= 0x28) || (c >= 0x30 && c <= 0x74);
    if (!jisX0208Row) return false;
    ++i;
  }
  if (questionMarks != static_cast<size_t>(std::count(text.begin(), text.end(), '?'))) return false;
  // Characters the encoder maps onto others on purpose (half-width kana made
  // full-width, a variant kanji) come back different. The comparison is with
  // what JIS readers make of the codes, not the Windows code page: 1-33 is a
  // wave dash there, never a fullwidth tilde.
  std::u16string back = Utf8ToUtf16(CodePageToUtf8(50220, bytes));
  for (char16_t& c : back) {
    switch (c) {
      case u'\uFF5E': c = u'\u301C'; break;
      case u'\u2225': c = u'\u2016'; break;
      case u'\uFF0D': c = u'\u2212'; break;
      case u'\uFFE0': c = u'\u00A2'; break;
      case u'\uFFE1': c = u'\u00A3'; break;
      case u'\uFFE2': c = u'\u00AC'; break;
      default: break;
    }
  }
  return back == Utf8ToUtf16(text);
}

unsigned Iso2022JpFallbacks(const TComposeData& data) {
  unsigned out = 0;
  if (AsciiEqualsIgnoreCase(data.SubjectEncoding, "ISO-2022-JP") && !FitsIso2022Jp(OneLine(data.Subject)))
    out |= FallbackSubject;
  if (AsciiStartsWithIgnoreCase(data.TextEncoding, "ISO-2022-JP") &&
      !std::all_of(data.Body.begin(), data.Body.end(), [](const std::string& line) { return FitsIso2022Jp(line); }))
    out |= FallbackBody;
  if (AsciiStartsWithIgnoreCase(data.FilenameEncoding, "ISO-2022-JP") &&
      !std::all_of(data.Attachments.begin(), data.Attachments.end(),
                   [](const TAttachFile& f) { return FitsIso2022Jp(OneLine(f.FileName)); }))
    out |= FallbackFileName;
  return out;
}

std::string Iso2022JpFallbackNote(unsigned fallbacks) {
  std::vector<std::string> parts;
  if (fallbacks & FallbackSubject) parts.push_back("件名");
  if (fallbacks & FallbackBody) parts.push_back("本文");
  if (fallbacks & FallbackFileName) parts.push_back("添付ファイル名");
  if (parts.empty()) return "";
  return JoinWords(parts, "・") + "に ISO-2022-JP で表せない文字があるため、その部分は UTF-8 で送ります。";
}

void AppendBase64Lines(std::string_view bytes, std::vector<std::string>& output) {
  output.reserve(output.size() + bytes.size() / 57 + 1);
  for (size_t pos = 0; pos < bytes.size(); pos += 57) output.push_back(Base64Encode(bytes.substr(pos, 57)));
}

void BodyPartLines(const TComposeData& data, std::vector<std::string>& output, const std::vector<std::string>& body) {
  const std::string& choice = data.TextEncoding;
  auto is = [&](const char* caption) { return AsciiEqualsIgnoreCase(choice, caption); };
  enum { Base64, Qp, Plain } transfer = Base64;
  std::string charset = "utf-8";
  int converter = 0;  // 0 UTF-8, 1 UTF-7, 2 ISO-2022-JP
  bool strip = true;
  if (is("UTF-8 + QuatedPrintable")) {
    transfer = Qp;
  } else if (is("UTF-8")) {
    transfer = Plain;
  } else if (is("UTF-7")) {
    transfer = Plain, charset = "utf-7", converter = 1;
  } else if (is("UTF-7 + Base64")) {
    charset = "utf-7", converter = 1, strip = false;
  } else if (AsciiStartsWithIgnoreCase(choice, "ISO-2022-JP")) {
    // Text ISO-2022-JP cannot carry goes out whole in UTF-8, never with "?" in it.
    const bool fits = std::all_of(body.begin(), body.end(), [](const std::string& line) { return FitsIso2022Jp(line); });
    if (fits) charset = "iso-2022-jp", converter = 2;
    if (fits && is("ISO-2022-JP")) transfer = Plain;
  }
  auto convert = [&](std::string_view line) -> std::string {
    if (converter == 1) return Utf8ToCodePage(65000, line);
    if (converter == 2) return Utf8ToIso2022Jp(line);
    return std::string(line);
  };
  output.push_back("Content-Type: text/plain; charset=" + charset);
  if (transfer == Base64) {
    output.push_back("Content-Transfer-Encoding: base64");
  } else if (transfer == Qp) {
    output.push_back("Content-Transfer-Encoding: Quoted-Printable");
  } else {
    output.push_back(converter == 0 ? "Content-Transfer-Encoding: 8bit" : "Content-Transfer-Encoding: 7bit");
  }
  output.push_back("");
  if (transfer == Base64) {
    std::string stream;
    for (const std::string& line : body) {
      stream += convert(strip ? StripTrailingControls(line) : line);
      stream += "\r\n";
    }
    AppendBase64Lines(stream, output);
  } else {
    for (const std::string& line : body) output.push_back(transfer == Qp ? QpEncode(line) : convert(line));
  }
}

std::string ContentTypeForFile(std::string_view path, const std::vector<std::string>& tableLines) {
  std::string base, ext;
  size_t slash = path.find_last_of('/');
  SplitExtension(slash == std::string_view::npos ? path : path.substr(slash + 1), base, ext);
  if (!ext.empty()) {
    for (const std::string& line : tableLines) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (!AsciiEqualsIgnoreCase(TrimView(std::string_view(line).substr(0, eq)), ext)) continue;
      std::string value = TrimBytes(std::string_view(line).substr(eq + 1));
      if (!value.empty()) return "Content-Type: " + value + ";";
      break;
    }
    for (const TBuiltinType& t : kBuiltinTypes)
      if (ext == t.ext) return std::string("Content-Type: ") + t.type + ";";
  }
  return "Content-Type: application/octet-stream;";
}

std::string ContentTypeForFile(std::string_view path) {
  std::vector<std::string> table;
  if (!DataFolder().empty()) LoadTextLines(table, JoinPath(DataFolder(), "FileContentType.ini"));
  return ContentTypeForFile(path, table);
}

void AttachmentPartLines(const TAttachFile& file, const TComposeData& data, std::vector<std::string>& output) {
  const std::string fileName = OneLine(file.FileName);
  std::string base, ext;
  SplitExtension(fileName, base, ext);
  const std::string& choice = data.FilenameEncoding;
  // A name ISO-2022-JP cannot carry goes out in the UTF-8 form of the same choice.
  const bool iso = AsciiStartsWithIgnoreCase(choice, "ISO-2022-JP") && FitsIso2022Jp(fileName);
  const bool rfc2231 = choice.find("RFC2231") != std::string::npos;
  const bool ascii = AsciiEqualsIgnoreCase(choice, "ASCII Chars");
  const bool none = AsciiEqualsIgnoreCase(data.FileExtProtection, "None");
  const bool separated = AsciiEqualsIgnoreCase(data.FileExtProtection, "Separated Line");

  output.push_back(ContentTypeForFile(fileName));
  std::string nameLine, fileNameLines;
  if (ascii) {
    std::u16string a = Utf8ToUtf16(base);
    if (a.size() > 58) a.resize(IsHighSurrogate(a[57]) ? 57 : 58);
    std::string v;
    for (size_t i = 0; i < a.size(); ++i) {
      char16_t c = a[i];
      if (IsHighSurrogate(c) && i + 1 < a.size()) ++i;  // one character, one "_"
      v += (c < 32 || c > 126 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
               ? '_'
               : static_cast<char>(c);
    }
    // One parameter value: folding it with ";" would start a new parameter.
    const std::string value = QuotedIfNeeded(v + ext);
    nameLine = "\tname=" + value;
    fileNameLines = "\tfilename=" + value;
  } else if (IsPlainName(fileName)) {
    // Nothing to encode, so nothing to protect: the name as typed.
    nameLine = "\tname=\"" + fileName + "\"";
    fileNameLines = "\tfilename=\"" + fileName + "\"";
  } else if (!rfc2231) {
    auto encode = [&](std::string_view s) {
      return iso ? EncodeWordsIso2022Jp(s, true, ' ') : EncodeWordsUtf8(s, true, ' ');
    };
    std::string n;
    if (none) {
      n = encode(fileName);
    } else if (base.empty()) {
      n = ext;  // a name that is only an extension stays that name
    } else if (separated) {
      n = encode(base) + "\r\n" + (iso ? " " : "\t") + ext;
    } else {
      n = encode(base) + ext;
    }
    nameLine = "\tname=\"" + n + "\"";
    fileNameLines = "\tfilename=\"" + n + "\"";
  } else {
    // RFC 2231 for both parameters: an encoded word in a quoted string is
    // not allowed (RFC 2047 5), and strict readers flag it.
    const std::string t = iso ? Utf8ToIso2022Jp(none ? fileName : base) : (none ? fileName : base);
    auto rfc2231Lines = [&](const std::string& param) {
      std::vector<std::string> lines;
      // An empty base still gives one (empty) piece, so the extension has a line to go on.
      for (const std::string& piece : iso ? CutIso2022JpBytes(t, 18, 21) : CutBytes(t, 18, 21)) {
        std::string line = "\t" + param + "*" + std::to_string(lines.size()) + "*=";
        if (lines.empty()) line += iso ? "iso-2022-jp'ja'" : "utf-8''";
        line += PercentEncodeAll(piece);
        lines.push_back(std::move(line));
      }
      if (!none) {
        if (separated) {
          lines.back() += ";\r\n\t" + param + "*" + std::to_string(lines.size()) + "*=" + ext;
        } else {
          lines.back() += ext;
        }
      }
      return JoinWords(lines, ";\r\n");
    };
    nameLine = rfc2231Lines("name");
    fileNameLines = rfc2231Lines("filename");
  }
  output.push_back(nameLine);
  output.push_back("Content-Transfer-Encoding: base64");
  output.push_back("Content-Disposition: attachment;");
  output.push_back(fileNameLines);
  output.push_back("");
  AppendBase64Lines(file.Data, output);
}

std::string RfcDate(TDateTime t) {
  std::time_t unix = LocalDateTimeToUnix(t);
  std::tm tm{};
  localtime_r(&unix, &tm);
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  static const char* days = "SunMonTueWedThuFriSat";
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3s, %.02d %.3s %.04d %.02d:%.02d:%.02d %c%02ld%02ld", days + tm.tm_wday * 3,
                tm.tm_mday, months + tm.tm_mon * 3, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                offset / 60, offset % 60);
  return buffer;
}

std::string UserAgentText() {
  std::string agent = TrimBytes(OneLine(ReadSetting(kSettingUserAgent, "")));
  if (agent.empty()) agent = std::string(kProgramTitle) + " " + kProgramVersion;
  return agent;
}

namespace {

std::string HexText(const unsigned char* bytes, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string h;
  for (size_t i = 0; i < n; ++i) {
    h += hex[bytes[i] >> 4];
    h += hex[bytes[i] & 15];
  }
  return h;
}

}  // namespace

std::string MakeMessageId(std::string_view domain) {
  // The time keeps ids apart across runs; the random part within one second
  // and across machines that send for the same domain.
  unsigned char random[12];
  if (RAND_bytes(random, sizeof random) != 1) {
    const auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(random, &ns, std::min(sizeof ns, sizeof random));
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "<" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + "." +
         HexText(random, sizeof random) + "@" + std::string(domain) + ">";
}

std::string MakeBoundary(std::string_view subject) {
  static std::atomic<unsigned long long> serial{0};
  // The local time to the nanosecond plus a serial keeps two runs in the same second apart.
  TDateTime now = NowLocal();
  auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  std::string seed(subject);
  seed += FormatDateTime(now) + "." + std::to_string(ns) + "#" + std::to_string(++serial);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_md5(), nullptr);
  return "--<" + HexText(digest, length) + ">--";
}

}  // namespace brevilo
