#include "compose/MessageBuilder.h"

#include <openssl/evp.h>

#include <atomic>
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

// UTF-16 pieces of first units, then further units each; a piece that would
// end on a high surrogate gives that unit to the next piece.
std::vector<std::u16string> CutPieces(const std::u16string& s, size_t first, size_t further) {
  std::vector<std::u16string> pieces;
  size_t pos = 0;
  size_t size = first;
  while (pos < s.size()) {
    size_t n = std::min(size, s.size() - pos);
    if (n > 1 && pos + n < s.size() && IsHighSurrogate(s[pos + n - 1])) --n;
    pieces.push_back(s.substr(pos, n));
    pos += n;
    size = further;
  }
  return pieces;
}

// Bytes cut into RFC 2231 pieces of first bytes, then further bytes each; an
// empty text still gives one (empty) piece.
std::vector<std::string> CutBytes(std::string_view t, size_t first, size_t further) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  size_t size = first;
  do {
    pieces.emplace_back(t.substr(pos, size));
    pos += pieces.back().size();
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

std::string Utf8Words(const std::u16string& s, size_t first, size_t further, std::string_view separator) {
  std::vector<std::string> words;
  for (const auto& piece : CutPieces(s, first, further))
    words.push_back("=?UTF-8?B?" + Base64Encode(Utf16ToUtf8(piece)) + "?=");
  return JoinWords(words, separator);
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

std::string EncodeWordsUtf8(std::string_view text, bool isName, char foldChar) {
  std::string t = TrimBytes(text);
  if (!isName) t += ' ';
  return Utf8Words(Utf8ToUtf16(t), 11, 13, std::string("\r\n") + foldChar);
}

std::string EncodeWordsIso2022Jp(std::string_view text, bool isName, char foldChar) {
  std::string t(text);
  if (!isName) t = TrimBytes(text) + " ";
  std::vector<std::string> words;
  for (const auto& piece : CutPieces(Utf8ToUtf16(t), 13, 16))
    words.push_back("=?iso-2022-jp?B?" + Base64Encode(Utf8ToIso2022Jp(Utf16ToUtf8(piece))) + "?=");
  return JoinWords(words, std::string("\r\n") + foldChar);
}

std::string EncodeSingleLineUtf8(std::string_view text) {
  if (text.empty()) return "";
  return Utf8Words(Utf8ToUtf16(text), 32, 32, "\r\n\t");
}

std::string HeaderAddress(std::string_view entry) {
  std::string clean = OneLine(entry);
  TMailAddress a;
  if (!ParseAddress(clean, a)) return TrimBytes(clean);
  return EncodeSingleLineUtf8(a.name) + "<" + a.local + "@" + a.domain + ">";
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

void BuildMessageLines(TComposeData& data, std::vector<std::string>& output, const std::vector<std::string>* body) {
  output.push_back("From: " + HeaderAddress(data.From));
  output.push_back("Reply-To: " + HeaderAddress(data.ReplyTo.empty() ? data.From : data.ReplyTo));
  if (!data.InReplyTo.empty()) output.push_back("In-Reply-To: " + OneLine(data.InReplyTo));
  AddressLines("To: ", data.ToList, output);
  AddressLines("Cc: ", data.CcList, output);

  std::string subject = OneLine(data.Subject);
  if (TrimView(subject).empty()) {
    output.push_back("Subject: ");
  } else if (AsciiEqualsIgnoreCase(data.SubjectEncoding, "ISO-2022-JP")) {
    output.push_back("Subject: " + EncodeWordsIso2022Jp(subject, false, ' '));
  } else if (AsciiEqualsIgnoreCase(data.SubjectEncoding, "UTF-8 SingleLine")) {
    output.push_back("Subject: " + EncodeSingleLineUtf8(subject));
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
  const std::string boundary = MakeBoundary(data.Subject);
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
  } else if (is("ISO-2022-JP")) {
    transfer = Plain, charset = "iso-2022-jp", converter = 2;
  } else if (is("ISO-2022-JP + Base64")) {
    charset = "iso-2022-jp", converter = 2;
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
  const bool iso = AsciiStartsWithIgnoreCase(choice, "ISO-2022-JP");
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
    std::u16string v16 = Utf8ToUtf16(v + ext);
    std::vector<std::string> pieces;
    for (const auto& piece : CutPieces(v16, 60, 72)) pieces.push_back(Utf16ToUtf8(piece));
    const std::string folded = JoinWords(pieces, ";\r\n ");
    nameLine = "\tname=" + folded;
    fileNameLines = "\tfilename=" + folded;
  } else {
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
    if (!rfc2231) {
      fileNameLines = "\tfilename=\"" + n + "\"";
    } else {
      const std::string t = iso ? Utf8ToIso2022Jp(none ? fileName : base) : (none ? fileName : base);
      std::vector<std::string> lines;
      // An empty base still gives one (empty) piece, so the extension has a line to go on.
      for (const std::string& piece : iso ? CutIso2022JpBytes(t, 18, 21) : CutBytes(t, 18, 21)) {
        std::string line = "\tfilename*" + std::to_string(lines.size()) + "*=";
        if (lines.empty()) line += iso ? "iso-2022-jp'ja'" : "utf-8''";
        line += PercentEncodeAll(piece);
        lines.push_back(std::move(line));
      }
      if (!none) {
        if (separated) {
          lines.back() += ";\r\n\tfilename*" + std::to_string(lines.size()) + "*=" + ext;
        } else {
          lines.back() += ext;
        }
      }
      fileNameLines = JoinWords(lines, ";\r\n");
    }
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
  if (agent.empty()) agent = std::string(kProgramTitle) + " " + kVersionLabel;
  return agent;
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
  static const char hex[] = "0123456789abcdef";
  std::string h;
  for (unsigned int i = 0; i < length; ++i) {
    h += hex[digest[i] >> 4];
    h += hex[digest[i] & 15];
  }
  return "--<" + h + ">--";
}

}  // namespace brevilo
