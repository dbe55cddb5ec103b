/*
 * Filters a list of messages against search criteria one item at a time in RunSearch. TPrepared
 * builds the keyword matchers once. Each item then meets the checks roughly from cheapest to
 * dearest: address fields and memo, the raw header read from disk, attributes, and the reply
 * check. Last come the subject and body text from TContentText, which parses a message at most
 * once. Callbacks report progress and each match, and can cancel the run between items.
 */
#include "store/Search.h"

#include <memory>
#include <optional>
#include <unordered_map>

#include "mail/Address.h"
#include "mail/HeaderAccess.h"
#include "mail/MailDate.h"
#include "mail/MessageBody.h"
#include "store/KeywordMatch.h"
#include "store/MailStore.h"

namespace brevilo {

// Each sensitivity left off adds its ignore flag, so the defaults give all three ignore flags.
unsigned TSearchCriteria::CompareFlags() const {
  unsigned flags = 0;
  if (!caseSensitive) flags |= CompareIgnoreCase;
  if (!kanaSensitive) flags |= CompareIgnoreKana;
  if (!widthSensitive) flags |= CompareIgnoreWidth;
  return flags;
}

namespace {

// Which messages answer which: InReplyTo text -> the items carrying it.
class TReplyIndex {
 public:
  // Indexes every item of the store by the InReplyTo text it carries.
  explicit TReplyIndex(const std::vector<std::unique_ptr<TViewItem>>& all) {
    for (const auto& item : all) Add(item.get());
  }
  void Add(const TViewItem* item) {
    if (!item->InReplyTo.empty()) byParent_[item->InReplyTo].push_back(item);
  }
  const std::vector<const TViewItem*>* RepliesTo(const TViewItem& item) const {
    if (item.MessageId.empty()) return nullptr;  // no id, so nothing can refer to it
    auto it = byParent_.find(item.MessageId);
    return it == byParent_.end() ? nullptr : &it->second;
  }

 private:
  // Keys are the items' own texts, which stay put while the search runs.
  std::unordered_map<std::string_view, std::vector<const TViewItem*>> byParent_;
};

// Criteria prepared once for the whole run.
struct TPrepared {
  // With wildcards on, joined fields are kept apart by CRLF, a run of kWildcardSpan tabs and CRLF
  // again; without them, by CRLF alone. The multipart matcher looks for "multipart/" in the
  // content type, with the same flags and never with wildcards.
  TPrepared(const TSearchCriteria& c)
      : flags(c.CompareFlags()),
        from(c.fromKeywords, flags, c.useWildcards),
        to(c.toKeywords, flags, c.useWildcards),
        memo(c.memoKeywords, flags, c.useWildcards),
        header(c.headerKeywords, flags, c.useWildcards),
        subject(c.subjectKeywords, flags, c.useWildcards),
        text(c.textKeywords, flags, c.useWildcards),
        multipart("multipart/", flags, false),
        separator(c.useWildcards ? "\r\n" + std::string(kWildcardSpan, '\t') + "\r\n" : "\r\n") {}
  unsigned flags;
  TKeywordMatcher from, to, memo, header, subject, text, multipart;
  std::string separator;
};

// Joins the fields the mask selects, in From, To, Cc order. For example, SearchFrom|SearchCc gives
// From, separator, Cc, and an empty mask gives "".
std::string AddressFields(const TViewItem& item, unsigned mask, const std::string& separator) {
  std::string out;
  bool first = true;
  auto add = [&](std::string_view field) {
    if (!first) out += separator;
    out += field;
    first = false;
  };
  if (mask & SearchFrom) add(item.From);
  if (mask & SearchTo) add(item.To);
  if (mask & SearchCc) add(item.Cc);
  return out;
}

// The subject / body / attachment-name text of one message; the part tree is
// built at most once per message.
class TContentText {
 public:
  TContentText(const TViewItem& item, const TArchiveMemberReader& reader) : item_(item), reader_(reader) {}

  // Without SearchSubject, out starts empty, so a body-only mask gives the separator followed by
  // the body.
  std::string Compose(unsigned mask, const std::string& separator) {
    std::string out;
    if (mask & SearchSubject) out = item_.Subject;
    if (mask & (SearchBody | SearchAttachmentNames)) Build();
    if (mask & SearchBody) out += separator + body_;
    if (mask & SearchAttachmentNames) out += separator + names_;
    return out;
  }

 private:
  void Build() {
    if (built_) return;
    // Set before parsing, so a message that fails to parse is not parsed again; body_ and names_
    // then stay empty.
    built_ = true;
    TMimePart root;
    TMimePartBuilder builder(root);
    builder.ArchiveReader = reader_;
    bool ok = item_.InArchive ? builder.BuildFromArchive(item_.FileName) : builder.BuildFromFile(item_.FileName);
    if (!ok) return;
    body_ = MessageBodyText(root);  // an HTML-only message by its text form, not its tags
    if (root.IsMultipart()) {
      std::vector<std::string> names;
      root.CollectFileNames(names, true);
      // Attachment names are joined by CRLF, with none before the first.
      for (size_t i = 0; i < names.size(); ++i) names_ += (i ? "\r\n" : "") + names[i];
    }
  }

  const TViewItem& item_;
  const TArchiveMemberReader& reader_;
  bool built_ = false;
  std::string body_, names_;
};

// An archive item with no ArchiveHeaderReader set gives an empty header, which the header matcher
// then sees.
std::string RawHeaderOf(const TViewItem& item) {
  if (!item.InArchive) return ReadHeaderBlock(item.FileName);
  std::string header;
  if (TViewItem::ArchiveHeaderReader) TViewItem::ArchiveHeaderReader(item.FileName, header);
  return header;
}

// found/position/total, each with digit grouping.
std::string Counts(size_t found, size_t position, size_t total) {
  return FormatGrouped(static_cast<double>(found), 0) + "/" + FormatGrouped(static_cast<double>(position), 0) + "/" +
         FormatGrouped(static_cast<double>(total), 0);
}

}  // namespace

TSearchOutcome RunSearch(TMailStore& store, const std::vector<TViewItem*>& scope, const TSearchCriteria& criteria,
                         const std::string& senderList, const TSearchCallbacks& callbacks,
                         const TArchiveMemberReader& archiveReader) {
  using C = TSearchCriteria;
  TSearchOutcome outcome;
  const TPrepared p(criteria);

  std::vector<std::string> ownAddresses;
  // Own addresses are only needed for the NotFromMe reply check.
  if (criteria.replied == C::TReplied::NotFromMe) {
    SplitQuoted(',', ownAddresses, senderList, true);
    for (auto& entry : ownAddresses) entry = AddressOf(entry);
  }
  std::optional<TReplyIndex> replies;  // built on first need

  for (size_t i = 0; i < scope.size(); ++i) {
    if (callbacks.cancelled && callbacks.cancelled()) {
      outcome.cancelled = true;
      break;
    }
    // The items lie scattered in memory, and a search of what they hold
    // waits on each: the fields of the items ahead are fetched meanwhile.
    if (i + 16 < scope.size() && scope[i + 16]) {
      const char* ahead = reinterpret_cast<const char*>(scope[i + 16]);
      // Touches the whole item struct 16 places ahead, one 64-byte step at a time.
      for (size_t line = 0; line < sizeof(TViewItem); line += 64) __builtin_prefetch(ahead + line);
    }
    if (i + 8 < scope.size() && scope[i + 8] && criteria.structure != C::TStructure::Any)
      __builtin_prefetch(scope[i + 8]->ContentType.data());
    TViewItem* item = scope[i];
    if (!item) continue;
    // An item loaded only now was not yet loaded when the index was built, so its InReplyTo is
    // added by hand once the index exists.
    if (item->LoadState == 0 && store.LoadItemCounted(item, true) && replies) replies->Add(item);

    // Reports at i = 0, 13, 26 and so on; position is the number of items already passed.
    if (i % kSearchProgressStep == 0 && callbacks.progress) {
      std::string counts = Counts(outcome.results.size(), i, scope.size());
      callbacks.progress({outcome.results.size(), i, scope.size(),
                          "Searching...\r\n\r\n" + counts + " - " + FormatDateTime(item->DeliveredDate),
                          "Searching... " + counts});
    }

    if (!p.from.Empty() && !p.from.Matches(AddressFields(*item, criteria.fromMask, p.separator))) continue;
    if (!p.to.Empty() && !p.to.Matches(AddressFields(*item, criteria.toMask, p.separator))) continue;
    if (!p.memo.Empty() && !p.memo.Matches(item->Memo)) continue;
    if (criteria.toDo && !item->IsToDo()) continue;
    if (!p.header.Empty() && !p.header.Matches(RawHeaderOf(*item))) continue;
    // Keeps the item when finding "multipart/" in its content type agrees with the wanted
    // structure.
    if (criteria.structure != C::TStructure::Any &&
        p.multipart.Matches(item->ContentType) != (criteria.structure == C::TStructure::Multipart))
      continue;
    // First wants an empty InReplyTo, and Reply a non-empty one.
    if (criteria.firstMail != C::TFirstMail::Any &&
        item->InReplyTo.empty() != (criteria.firstMail == C::TFirstMail::First))
      continue;
    // High keeps priorities below 3 and Other those above 2, so 2 passes High and 3 passes Other.
    if (criteria.priority == C::TPriority::High && !(item->Priority < 3)) continue;
    if (criteria.priority == C::TPriority::Other && !(item->Priority > 2)) continue;
    if (criteria.readState != C::TReadState::Any && item->Unopened != (criteria.readState == C::TReadState::Unread))
      continue;
    if (criteria.replied != C::TReplied::Any) {
      // The index is built on the first item that needs it, from every item of the store, not just
      // the scope.
      if (!replies) replies.emplace(store.AllItems());
      const auto* answers = replies->RepliesTo(*item);
      bool answered = answers != nullptr;
      // For NotFromMe, the item counts as answered only if a reply comes from one of the own
      // addresses, and it is kept when none does. NotReplied keeps items with no reply at all.
      if (answers && criteria.replied == C::TReplied::NotFromMe) {
        answered = false;
        for (const TViewItem* reply : *answers)
          if (reply->FromIsInList(ownAddresses)) answered = true;
      }
      if (answered != (criteria.replied == C::TReplied::Replied)) continue;
    }
    // Made only for items that passed every cheaper check; one instance serves both text checks,
    // so a body wanted by both is parsed once.
    TContentText content(*item, archiveReader);
    if (!p.subject.Empty() && !p.subject.Matches(content.Compose(criteria.subjectMask, p.separator))) continue;
    if (!p.text.Empty() && !p.text.Matches(content.Compose(criteria.textMask, p.separator))) continue;

    outcome.results.push_back(item);
    if (callbacks.found) callbacks.found(item, outcome.results.size());
  }
  return outcome;
}

}  // namespace brevilo
