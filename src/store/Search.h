// The search over a list of messages: keyword criteria on address fields,
// subject, body, attachment names, memo and raw header, and attribute
// criteria. Runs item by item with a cancel check between items; the bodies
// are parsed last and only for messages that passed everything else.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mail/MimePart.h"
#include "mail/ViewItem.h"

namespace brevilo {

class TMailStore;

// Field masks of the address boxes and of the subject / text boxes.
enum : unsigned {
  SearchFrom = 1, SearchTo = 2, SearchCc = 4,
  SearchSubject = 1, SearchBody = 2, SearchAttachmentNames = 4,
};

struct TSearchCriteria {
  std::string fromKeywords;
  unsigned fromMask = SearchFrom;
  std::string toKeywords;
  unsigned toMask = SearchTo;
  std::string subjectKeywords;
  unsigned subjectMask = SearchSubject;
  std::string textKeywords;
  unsigned textMask = SearchBody;
  std::string memoKeywords;
  bool toDo = false;
  std::string headerKeywords;

  enum class TStructure { Any, SinglePart, Multipart } structure = TStructure::Any;
  enum class TFirstMail { Any, First, Reply } firstMail = TFirstMail::Any;
  enum class TPriority { Any, High, Other } priority = TPriority::Any;
  enum class TReadState { Any, Unread, Read } readState = TReadState::Any;
  enum class TReplied { Any, Replied, NotReplied, NotFromMe } replied = TReplied::Any;

  bool caseSensitive = false;
  bool kanaSensitive = false;
  bool widthSensitive = false;
  bool useWildcards = true;

  // The compare flags the three sensitivity options give.
  unsigned CompareFlags() const;
};

struct TSearchProgress {
  size_t found = 0, position = 0, total = 0;
  std::string progressText;  // "Searching...\r\n\r\n" + counts + " - " + date
  std::string statusText;    // "Searching... " + counts
};

struct TSearchCallbacks {
  std::function<bool()> cancelled;                              // checked before every item
  std::function<void(const TSearchProgress&)> progress;         // every 13th item
  std::function<void(TViewItem* item, size_t foundCount)> found;  // each match as it is found
};

// How often the progress is reported.
inline constexpr size_t kSearchProgressStep = 13;

struct TSearchOutcome {
  std::vector<TViewItem*> results;
  bool cancelled = false;
};

// Searches scope (items of store.AllItems()) in order. senderList is the current
// account's sender list (for "not from me"); archiveReader reads whole archive
// members by their full names.
TSearchOutcome RunSearch(TMailStore& store, const std::vector<TViewItem*>& scope, const TSearchCriteria& criteria,
                         const std::string& senderList, const TSearchCallbacks& callbacks = {},
                         const TArchiveMemberReader& archiveReader = {});

}  // namespace brevilo
