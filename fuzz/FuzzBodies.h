// What the fuzz targets do with one input, shared with the regression test
// that replays every input that once failed (tests/fuzz). A violated
// invariant aborts, which both libFuzzer and the test report.
#pragma once
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/EMailAccount.h"
#include "accounts/Settings.h"
#include "addressbook/AddressBook.h"
#include "mail/AtomicFile.h"
#include "mail/HtmlToText.h"
#include "mail/TextFile.h"
#include "mail/Utf16.h"
#include "store/RowCache.h"
#include "store/ZipperTov.h"
#include "transport/ImapResponse.h"
#include "transport/Pop3Reply.h"
#include "transport/SmtpReply.h"

namespace brevilo::fuzz {

inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// A private folder for the files a reader needs, on tmpfs when there is one.
// Removed when the process ends normally.
inline const std::string& ScratchFolder() {
  static const struct TFolder {
    std::string path;
    TFolder() {
      path = access("/dev/shm", W_OK) == 0 ? "/dev/shm/brevilo_fuzz_XXXXXX" : "/tmp/brevilo_fuzz_XXXXXX";
      if (!mkdtemp(path.data())) std::abort();
    }
    ~TFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  return folder.path;
}

inline std::string ScratchFile(std::string_view bytes, const char* name) {
  const std::string path = ScratchFolder() + "/" + name;
  // A new file each time, so nothing keyed on the file's identity sees an old one.
  if (!WriteFileAtomic(path, bytes)) std::abort();
  return path;
}

// A ZIP archive from outside: the directory, every member, the lookups.
inline void ZipArchive(std::string_view bytes) {
  const std::string path = ScratchFile(bytes, "archive.zip");
  try {
    TUnZipper reader;
    reader.FileName = path;
    reader.MaxMemberSize = 1 << 20;
    reader.Examine();
    const size_t count = reader.Entries().size();
    Require(count <= bytes.size() / 46, "more members than the directory has room for");
    std::string out, header;
    for (size_t i = 0; i < count && i < 64; ++i) {
      const TZipFileEntry& e = reader.Entries()[i];
      Require(reader.FindMember(e.ArchiveFileName) >= 0, "a listed member is not found by its name");
      bool whole = false;
      try {
        reader.ExtractEntry(i, out);
        Require(out.size() == e.Size, "extracted size differs from the directory");
        whole = true;
      } catch (const TZipError&) {
      }
      // A header read never needs more than the member holds, and agrees with
      // the whole member's header when that one could be read.
      try {
        reader.HeaderOnly = true;
        reader.ExtractEntry(i, header);
        reader.HeaderOnly = false;
        Require(header.size() <= kMaxHeaderOnlyBytes, "a header read went past its limit");
        if (whole && out.size() <= kMaxHeaderOnlyBytes)
          Require(MemberHeaderText(header) == MemberHeaderText(out), "header read differs from the whole member");
      } catch (const TZipError&) {
        reader.HeaderOnly = false;
        Require(!whole, "a header read failed where the whole member was read");
      }
    }
    for (size_t i = 0; i < count && i < 4; ++i) {
      header = ReadArchiveMemberHeader(path, reader.Entries()[i].ArchiveFileName);
      Require(header.find("\r\n\r\n") == std::string::npos, "a member header runs past its blank line");
    }
  } catch (const TZipError&) {
  }
}

// An address book file's bytes: entries, fields, groups, search, conversion.
inline void AddressBookText(std::string_view bytes) {
  const std::vector<std::string> lines = SplitTextLines(DecodeTextFileBytes(std::string(bytes)));
  for (TAddressBookMode mode : {TAddressBookMode::Csv, TAddressBookMode::Old}) {
    TAddressBook book;
    book.Mode = mode;
    book.Entries = mode == TAddressBookMode::Csv ? CutAddressEntries(lines) : lines;
    for (const std::string& entry : book.Entries) SplitAddressFields(entry);
    BuildAddressGroups(book);
    Require(!book.GroupList.empty(), "the group list lacks its first item");
    for (const std::string& item : book.GroupList) GroupOfListItem(item);
    const std::string group = book.GroupList.size() > 1 ? GroupOfListItem(book.GroupList[1]) : "";
    for (const auto& hit : SearchAddressBook(book, "a", group, true, true))
      Require(hit.Index >= 0 && static_cast<size_t>(hit.Index) < book.Entries.size(), "a hit outside the book");
    SearchAddressBook(book, "", "", false, false);
    if (!lines.empty()) TranslateAddress(book, lines.front());
  }
  const std::vector<std::string> csv = OldAddressBookToCsv(lines);
  Require(!csv.empty() && csv.front() == kCsvHeader, "converted book without its header line");
}

// A settings file and an account file from outside. What the program saves
// must read back the same.
inline void SettingsAndAccount(std::string_view bytes) {
  const std::string settingsPath = ScratchFile(bytes, "brevilo.ini");
  const TSettingsFile settings(settingsPath);
  for (const char* name : {kSettingPath, kSettingDebugMode, kSettingUserAgent}) settings.ReadSetting(name, "?");
  settings.ReadFlag(kSettingZipByUTF8, true);
  const std::string value = DecodeTextFileBytes(std::string(bytes.substr(0, 64)));
  if (settings.WriteSetting(kSettingUserAgent, value)) {
    const std::string back = settings.ReadSetting(kSettingUserAgent, "");
    if (value.find_first_of("\r\n") == std::string::npos) Require(back == value, "a setting did not read back");
  }

  const std::string accountPath = ScratchFile(bytes, "account.txt");
  TEMailAccount account;
  account.LoadFromFile(accountPath, false);
  if (!account.SaveToFile(false)) return;
  TEMailAccount again;
  again.LoadFromFile(accountPath, false);
  Require(again.DispName == account.DispName && again.POP3Host == account.POP3Host &&
              again.POP3Port == account.POP3Port && again.POP3User == account.POP3User &&
              again.SMTPHost == account.SMTPHost && again.SMTPPort == account.SMTPPort &&
              again.SMTPFrom == account.SMTPFrom && again.SMTPSignature == account.SMTPSignature &&
              again.MLPreFix == account.MLPreFix && again.Imap4 == account.Imap4 &&
              again.PopOverSsl == account.PopOverSsl && again.SMTPAuth == account.SMTPAuth,
          "a saved account read back different");
  Require(again.UIDLs.Items() == account.UIDLs.Items(), "saved UIDLs read back different");
}

// A row cache from the data folder: parsed as it is, and once more with a
// checksum that fits, so that the rows behind the checksum are reached too.
// What parses must fill every row it lists and write back to the same rows.
inline void RowCacheBytes(std::string_view bytes) {
  const std::string folder = "/m";
  for (int pass = 0; pass < 2; ++pass) {
    std::string input(bytes);
    if (pass == 1) {
      if (input.size() < 4) return;
      input.resize(input.size() - 4);
      const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size());
      for (int i = 0; i < 4; ++i) input += static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    TRowCache cache;
    if (!cache.Parse(input, folder)) {
      Require(cache.Size() == 0, "a rejected cache keeps rows");
      continue;
    }
    std::vector<std::unique_ptr<TViewItem>> items;
    std::vector<TRowToWrite> rows;
    for (const auto& [name, stamp] : cache.Rows()) {
      auto item = TViewItem::Create(folder + "/" + std::string(name));
      Require(cache.Fill(name, stamp, *item), "a listed row does not fill its item");
      Require(item->LoadState != 0 && item->FileSize == stamp.size, "a filled item is not loaded");
      TFileStamp newer = stamp;
      ++newer.ctimeNs;
      TViewItem probe("x");
      Require(!cache.Fill(name, newer, probe) && probe.LoadState == 0, "a row fills another file version");
      rows.push_back({name, stamp, item.get()});
      items.push_back(std::move(item));
    }
    TRowCache again;
    Require(again.Parse(EncodeRowCache(folder, rows), folder) && again.Size() == cache.Size(),
            "a parsed cache written back reads differently");
  }
}

// A server reply from outside, fed to the reader the way a worker feeds it:
// every prefix that a read could end at. The first byte picks the reader and
// the limits; the second the size of each read. A reply must complete at the
// same place and with the same verdict however it was split.
inline void ServerReply(std::string_view bytes) {
  if (bytes.size() < 2) return;
  const unsigned char pick = static_cast<unsigned char>(bytes[0]);
  const size_t step = 1 + static_cast<unsigned char>(bytes[1]) % 16;
  const std::string_view reply = bytes.substr(2);
  auto make = [pick]() -> std::unique_ptr<TReplyReader> {
    std::unique_ptr<TReplyReader> reader;
    switch (pick % 5) {
      case 0: reader = std::make_unique<TImapResponseReader>("", false); break;
      case 1: reader = std::make_unique<TImapResponseReader>("A001", false); break;
      case 2: reader = std::make_unique<TImapResponseReader>("A002", true); break;
      case 3: reader = std::make_unique<TPop3ReplyReader>((pick & 8) != 0); break;
      default: reader = std::make_unique<TSmtpReplyReader>(); break;
    }
    // Small limits, so inputs of a few bytes reach them. (The reply limit
    // itself is the receiving loop's to enforce; a reader only refuses
    // literals announced over it.)
    reader->MaxLineBytes = 64;
    reader->MaxReplyBytes = 512;
    return reader;
  };
  using TState = TReplyReader::TState;
  auto verdict = [&](TReplyReader& reader, TState state, size_t received) {
    if (state == TState::Done || state == TState::Refused) {
      Require(reader.End() > 0 && reader.End() <= received, "a complete reply ends outside the bytes received");
    }
    if (state == TState::Failed) Require(!reader.Error().empty(), "a failure without its error text");
    // The literal is known once the response is complete, and lies inside it.
    const bool complete = state == TState::Done || state == TState::Refused;
    if (auto* imap = dynamic_cast<TImapResponseReader*>(&reader); imap && imap->HaveLiteral() && complete)
      Require(imap->LiteralStart() + imap->LiteralLength() <= reader.End(), "a literal past the end of its reply");
  };

  std::unique_ptr<TReplyReader> piecewise = make();
  TState split = TState::More;
  size_t received = 0;
  while (split == TState::More && received < reply.size()) {
    received = std::min(reply.size(), received + step);
    split = piecewise->Scan(reply.substr(0, received));
    verdict(*piecewise, split, received);
  }
  std::unique_ptr<TReplyReader> whole = make();
  const TState once = whole->Scan(reply);
  verdict(*whole, once, reply.size());
  if (split == TState::Done || split == TState::Refused) {
    Require(once == split, "the verdict depends on how the reply was split");
    Require(whole->End() == piecewise->End(), "the reply's end depends on how it was split");
  }
}

// An HTML part from outside: its text form stays valid UTF-8 within its bound,
// with no markup of the scripts it may hold.
inline void HtmlPart(std::string_view bytes) {
  const std::string text = HtmlToText(bytes);
  Require(text.size() <= kMaxHtmlTextBytes + 64 * 1024, "the text form outgrew its bound");
  Require(IsValidUtf8(text), "the text form is not valid UTF-8");
  TMimePart part;
  part.Header = {"Content-Type: text/html"};
  part.SetBody(std::string(bytes));
  HtmlPartText(part);
}

}  // namespace brevilo::fuzz
