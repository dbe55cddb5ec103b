/*
 * Keeps compose-window contents as draft files. The text format is a magic first line, one "Key:
 * value" line per field (repeated for each recipient and attachment), an empty line, then the body
 * lines joined by "\n". DraftText stores each attachment as three base64 fields. DraftSignature
 * builds the same header always marked saved, with attachments given by name, path and size
 * instead of bytes. TDraftFile writes atomically to a path chosen on its first save and reuses it
 * afterwards. LoadDraft, ListDrafts and MarkDraftSaved read files back through ParseDraftText,
 * whose State line tells autosaves from user saves.
 */
#include "compose/Drafts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "accounts/DataFolder.h"
#include "mail/AtomicFile.h"
#include "mail/HeaderAccess.h"
#include "mail/MimeCodecs.h"

namespace brevilo {

namespace {

constexpr std::string_view kMagic = "BreviloDraft: 1";

// Header values are one line each; a stray line break would end the header.
std::string OneLine(std::string_view value) {
  std::string out(value);
  // For example, "a\r\nb" becomes "a  b".
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

void AddField(std::string& out, const char* key, std::string_view value) {
  out += key;
  out += ": ";
  out += OneLine(value);
  out += '\n';
}

// Everything but the body and the attachment bytes.
std::string HeaderPart(const TComposeData& data, TDraftState state) {
  // ParseDraftText rejects any text whose first trimmed line is not this magic line.
  std::string out(kMagic);
  out += '\n';
  AddField(out, "State", state == TDraftState::Saved ? "saved" : "autosaved");
  // Only the account's file name is stored; ParseDraftText hands it back separately rather than
  // into data.
  AddField(out, "Account", data.Account.FileName);
  AddField(out, "From", data.From);
  AddField(out, "ReplyTo", data.ReplyTo);
  AddField(out, "InReplyTo", data.InReplyTo);
  // One line per entry, so entries containing commas or semicolons stay whole.
  for (const auto& e : data.ToList) AddField(out, "To", e);
  for (const auto& e : data.CcList) AddField(out, "Cc", e);
  for (const auto& e : data.BccList) AddField(out, "Bcc", e);
  AddField(out, "Subject", data.Subject);
  AddField(out, "Urgent", data.Urgent ? "1" : "0");
  AddField(out, "SubjectEncoding", data.SubjectEncoding);
  AddField(out, "TextEncoding", data.TextEncoding);
  AddField(out, "FilenameEncoding", data.FilenameEncoding);
  AddField(out, "FileExtProtection", data.FileExtProtection);
  return out;
}

std::string BodyPart(const TComposeData& data) {
  // The leading "\n" makes the empty line that ends the header. Lines are joined without a
  // trailing newline, so {"a",""} gives "a\n" after it.
  std::string out = "\n";
  for (size_t i = 0; i < data.Body.size(); ++i) {
    if (i) out += '\n';
    out += data.Body[i];
  }
  return out;
}

// The lenient decoder reads "=" padding as zero bits; those bytes are not data.
std::string DecodeBase64Field(std::string_view text) {
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes = Base64DecodeLines(text);
  // Guards against a decoder result shorter than the padding count.
  bytes.resize(bytes.size() >= padding ? bytes.size() - padding : 0);
  return bytes;
}

std::string Errno(int err) { return std::strerror(err); }

std::string NewDraftName() {
  // The serial is shared across threads; together with the pid it separates names made in the same
  // second.
  static std::atomic<unsigned> serial{0};
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // Names look like yyyymmdd-hhmmss-pid-serial followed by kDraftExtension.
  return std::string(stamp) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + kDraftExtension;
}

bool HasDraftExtension(const std::string& name) {
  const std::string_view ext = kDraftExtension;
  // The name must be strictly longer, so the bare extension alone does not count.
  return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace

std::string DraftsFolder() { return JoinPath(DataFolder(), kDraftsFolderName); }

std::string DraftSignature(const TComposeData& data) {
  std::string out = HeaderPart(data, TDraftState::Saved);
  for (const auto& a : data.Attachments)
    AddField(out, "Attach", a.FileName + "\t" + a.FilePath + "\t" + std::to_string(a.Data.size()));
  return out + BodyPart(data);
}

std::string DraftText(const TComposeData& data, TDraftState state) {
  std::string out = HeaderPart(data, state);
  for (const auto& a : data.Attachments)
    AddField(out, "Attach", Base64Encode(a.FileName) + " " + Base64Encode(a.FilePath) + " " + Base64Encode(a.Data));
  return out + BodyPart(data);
}

bool ParseDraftText(std::string_view text, TComposeData& data, TDraftState& state, std::string& accountFile) {
  size_t pos = text.find('\n');
  // Trimming accepts a first line ending in "\r\n".
  if (pos == std::string_view::npos || TrimView(text.substr(0, pos)) != kMagic) return false;
  ++pos;
  // Only the lists are cleared; scalar fields absent from the text keep whatever data already
  // held.
  data.ToList.clear();
  data.CcList.clear();
  data.BccList.clear();
  data.Attachments.clear();
  data.Body.clear();
  // A draft without a State line counts as saved.
  state = TDraftState::Saved;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) {
      // The rest is the body, one line per "\n".
      if (pos <= text.size() && end < text.size()) {
        std::string_view body = text.substr(std::min(pos, text.size()));
        size_t from = 0;
        while (true) {
          const size_t nl = body.find('\n', from);
          data.Body.emplace_back(body.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
          if (nl == std::string_view::npos) break;
          from = nl + 1;
        }
        // A body of one empty line and no body at all both read back as empty.
        if (data.Body.size() == 1 && data.Body.front().empty()) data.Body.clear();
      }
      break;
    }
    const size_t colon = line.find(": ");
    // Lines without ": " are ignored, as are unknown keys.
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    // The split is at the first ": ", so values may themselves contain ": ".
    const std::string value(line.substr(colon + 2));
    if (key == "State") state = value == "autosaved" ? TDraftState::Autosaved : TDraftState::Saved;
    else if (key == "Account") accountFile = value;
    else if (key == "From") data.From = value;
    else if (key == "ReplyTo") data.ReplyTo = value;
    else if (key == "InReplyTo") data.InReplyTo = value;
    else if (key == "To") data.ToList.push_back(value);
    else if (key == "Cc") data.CcList.push_back(value);
    else if (key == "Bcc") data.BccList.push_back(value);
    else if (key == "Subject") data.Subject = value;
    else if (key == "Urgent") data.Urgent = value == "1";
    else if (key == "SubjectEncoding") data.SubjectEncoding = MatchCaption(kSubjectEncodings, value);
    else if (key == "TextEncoding") data.TextEncoding = MatchCaption(kTextEncodings, value);
    else if (key == "FilenameEncoding") data.FilenameEncoding = MatchCaption(kFilenameEncodings, value);
    else if (key == "FileExtProtection") data.FileExtProtection = MatchCaption(kFileExtProtections, value);
    else if (key == "Attach") {
      const size_t a = value.find(' ');
      const size_t b = a == std::string::npos ? a : value.find(' ', a + 1);
      // An entry with fewer than two spaces is skipped.
      if (b == std::string::npos) continue;
      TAttachFile file;
      file.FileName = DecodeBase64Field(std::string_view(value).substr(0, a));
      file.FilePath = DecodeBase64Field(std::string_view(value).substr(a + 1, b - a - 1));
      file.Data = DecodeBase64Field(std::string_view(value).substr(b + 1));
      data.Attachments.push_back(std::move(file));
    }
  }
  return true;
}

bool TDraftFile::Save(const TComposeData& data, TDraftState state, std::string& error) {
  // The folder is created on every save, so a folder removed in the meantime is recreated.
  if (!CreateFolders(folder_)) {
    error = "下書きを保存できません: フォルダ \"" + folder_ + "\" を作成できません (" + Errno(errno) + ")";
    return false;
  }
  const std::string text = DraftText(data, state);
  std::string why;
  if (!path_.empty()) {
    // After the first save the same path is overwritten atomically; a failure falls through to the
    // error message.
    if (WriteFileAtomic(path_, text, &why)) return true;
  } else {
    // Up to 100 fresh names are tried; Failed stops at once, while any other unwritten result
    // tries another name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string path = JoinPath(folder_, NewDraftName());
      const TNewFileResult r = WriteNewFileAtomic(path, text, nullptr, &why);
      if (r == TNewFileResult::Written) {
        // path_ is set only after a successful write, so a failed first save retries with new
        // names next time.
        path_ = path;
        return true;
      }
      if (r == TNewFileResult::Failed) break;
    }
  }
  // Before any successful save there is no path, so the message names the folder.
  error = "下書きを保存できません: \"" + (path_.empty() ? folder_ : path_) + "\"\r\n" + why +
          "\r\nウィンドウの内容はそのまま残っています。保存先の空き容量や権限を確認してください。";
  return false;
}

void TDraftFile::Remove() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

bool LoadDraft(const std::string& path, TComposeData& data, std::string& accountFile, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text)) {
    // errno is read straight after the failed read, before any other call can change it.
    error = "下書きを読み込めません: \"" + path + "\" (" + Errno(errno) + ")";
    return false;
  }
  TDraftState state;
  if (!ParseDraftText(text, data, state, accountFile)) {
    error = "下書きの形式ではありません: \"" + path + "\"";
    return false;
  }
  return true;
}

void ApplyDraft(TComposeData& target, TComposeData&& draft) {
  // The window keeps its own account copy and From list; the accountFile read by LoadDraft is not
  // applied here.
  draft.Account = std::move(target.Account);
  draft.FromList = std::move(target.FromList);
  target = std::move(draft);
}

bool MarkDraftSaved(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, text)) return false;
  TComposeData data;
  TDraftState state;
  std::string account;
  // The whole file is rewritten with state saved; the stored account name is copied back so it
  // survives.
  if (!ParseDraftText(text, data, state, account)) return false;
  data.Account.FileName = account;
  return WriteFileAtomic(path, DraftText(data, TDraftState::Saved));
}

std::vector<TDraftEntry> ListDrafts(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<TDraftEntry> out;
  std::error_code ec;
  // An iteration error ends the loop quietly and returns what was gathered so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Temporary files left by atomic writes are skipped.
    if (!HasDraftExtension(name) || IsAtomicTempName(name)) continue;
    const std::string path = it->path().string();
    std::string text;
    TComposeData data;
    TDraftEntry entry;
    std::string account;
    // Unreadable files and files without the magic line are left out.
    if (!ReadWholeFile(path, text) || !ParseDraftText(text, data, entry.state, account)) continue;
    entry.path = path;
    entry.subject = data.Subject;
    struct stat st{};
    // When stat fails, modified keeps the entry's default value.
    if (::stat(path.c_str(), &st) == 0) entry.modified = st.st_mtim.tv_sec;
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const TDraftEntry& a, const TDraftEntry& b) {
    // Newest first; ties are ordered by path, descending.
    return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
  });
  return out;
}

std::vector<TDraftEntry> LeftoverDrafts(const std::string& folder) {
  std::vector<TDraftEntry> all = ListDrafts(folder);
  // Only drafts still marked autosaved are kept.
  std::erase_if(all, [](const TDraftEntry& e) { return e.state != TDraftState::Autosaved; });
  return all;
}

TCloseChoice AskClose(IUserDialogs& dialogs, bool changed) {
  // An unchanged window closes without a question.
  if (!changed) return TCloseChoice::Close;
  TMessageBoxRequest r{kCloseQuestion, kCloseQuestionTitle, TDialogButtons::YesNoCancel, TDialogIcon::Question,
                       TDialogResult::Yes};
  r.yesCaption = "保存して閉じる(&S)";
  r.noCaption = "破棄(&D)";
  r.cancelCaption = "キャンセル";
  switch (dialogs.MessageBox(r)) {
    case TDialogResult::Yes: return TCloseChoice::SaveAndClose;
    case TDialogResult::No: return TCloseChoice::Discard;
    // Any other result cancels the close.
    default: return TCloseChoice::Cancel;
  }
}

std::string DraftListCaption(const TDraftEntry& entry) {
  char stamp[32] = "";
  const std::time_t t = static_cast<std::time_t>(entry.modified);
  std::tm tm{};
  // If the conversion fails, stamp stays empty and the caption starts with the two spaces.
  if (localtime_r(&t, &tm)) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M", &tm);
  return std::string(stamp) + "  " + (entry.subject.empty() ? "(件名なし)" : entry.subject);
}

}  // namespace brevilo
