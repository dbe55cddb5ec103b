// The cached, decoded header fields of one stored message. The main window
// holds one per message of the open folder (100,000 and more), so the item is
// kept to its strings and a few scalars; it is loaded lazily on first display.
#pragma once
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/BlockArena.h"
#include "mail/HeaderAccess.h"
#include "mail/ItemText.h"
#include "mail/MailDate.h"

namespace brevilo {

// Colour and style of a list row's font, as plain data; the window maps it to
// its toolkit's font. Colour is 0xRRGGBB.
struct TFontStyle {
  std::uint32_t Color = 0x000000;
  bool Bold = false;
  bool Underline = false;
};

constexpr std::uint32_t ColorBlue = 0x0000FF;
constexpr std::uint32_t ColorFuchsia = 0xFF00FF;
constexpr std::uint32_t ColorRed = 0xFF0000;

class TViewItem {
 public:
  // Reads the header text of an archive member (its bytes before the first
  // CR LF CR LF) by the item's FileName; false when it cannot. Set by the
  // archive code; while unset, archive members stay unloaded.
  using TArchiveHeaderReader = std::function<bool(const std::string& fileName, std::string& headerText)>;
  static TArchiveHeaderReader ArchiveHeaderReader;

  explicit TViewItem(std::string fileName, bool inArchive = false);
  virtual ~TViewItem() = default;
  // A folder's items are made together and go together: they live in the
  // block arena's huge-page chunks, not one by one on the heap.
  static void* operator new(std::size_t bytes) { return block_arena::Allocate(bytes); }
  static void operator delete(void* item) noexcept { block_arena::Free(item); }
  TViewItem(const TViewItem&) = default;
  TViewItem& operator=(const TViewItem& other);
  // Moves the fields and the block their texts live in together.
  TViewItem(TViewItem&& other) noexcept;
  TViewItem& operator=(TViewItem&& other) noexcept;

  static std::unique_ptr<TViewItem> Create(std::string fileName);
  static std::unique_ptr<TViewItem> CreateInArchive(std::string fileName);

  // Reads the header when not loaded yet (or when force). True when the item
  // holds a loaded header afterwards. A stored file's times are then set to
  // DeliveredDate. A header of two lines or fewer leaves the item unloaded.
  // seen: what the open file's stat said before its header was read.
  // in: the same file by its name in an open folder, for loops over a folder.
  bool Load(bool force = false, TFileFacts* seen = nullptr, const TFileInFolder* in = nullptr);
  // The same for a stored file whose header text is already at hand (a
  // download): the file is only looked at for its size and times.
  bool LoadWithHeaderText(std::string_view headerText);
  // Fills the fields from header lines; always true. Also used for headers
  // fetched from a server.
  bool LoadFromHeader(const THeaderLines& lines);
  bool LoadFromHeader(std::span<const std::string_view> lines);

  // Display forms of From / To ("name<local@domain>", entries joined by ","),
  // computed on first use and cached.
  const std::string& FromAddresses() const;
  const std::string& ToAddresses() const;

  // True when the sender's address equals one of the lines (ASCII case-insensitive).
  bool FromIsInList(const std::vector<std::string>& addresses) const;
  // True when the memo marks a to-do ("To-Do:", "ToDo:", "とど:" prefixes or
  // the bare words), ignoring case, width and kana type.
  bool IsToDo() const;
  // Sets colour and style by the delay between sending and delivery; false
  // (style untouched) when the delay is below two minutes.
  bool DeliveryDelayStyle(TFontStyle& style) const;

  std::string FileName;
  bool InArchive = false;
  bool Unopened = false;
  std::int8_t LoadState = 0;  // 0 not loaded, 1 loaded, -1 loader failed
  int Priority = 3;
  std::int64_t FileSize = 0;
  TDateTime DeliveredDate = 0;
  TDateTime SentDate = 0;
  TItemText ContentType;
  TItemText InReplyTo;
  TItemText Cc;
  TItemText From;
  TItemText ReplyTo;
  TItemText Sender;
  TItemText To;
  TItemText MessageId;
  TItemText Status;
  TItemText Subject;
  TItemText Memo;
  // The reader's reply-tree node showing this item; not owned.
  void* TreeNode = nullptr;

  // The text fields, in the order the row cache stores them.
  using TTextField = TItemText TViewItem::*;
  static constexpr TTextField TextFields[] = {
      &TViewItem::ContentType, &TViewItem::InReplyTo, &TViewItem::Cc,     &TViewItem::From,
      &TViewItem::ReplyTo,     &TViewItem::Sender,    &TViewItem::To,     &TViewItem::MessageId,
      &TViewItem::Status,      &TViewItem::Subject,   &TViewItem::Memo,
  };
  static constexpr size_t TextFieldCount = std::size(TextFields);
  // Sets every text field at once (in TextFields order), all in one
  // allocation: a header load makes one per message, not one per field.
  void SetTexts(std::span<const std::string_view, TextFieldCount> texts);

 private:
  // The end of a load: the fields from the lines, the file's size and times from facts.
  bool LoadFromHeaderLines(std::span<const std::string_view> lines, const TFileFacts& facts);
  // The display forms, made on first use. Held apart and only once asked
  // for: most items of a large folder never need them, and two empty strings
  // in every item would cost 64 bytes each.
  struct TDisplayForms {
    std::string From, To;
  };
  class TDisplayCache {
   public:
    TDisplayCache() = default;
    TDisplayCache(const TDisplayCache& other)
        : forms_(other.forms_ ? std::make_unique<TDisplayForms>(*other.forms_) : nullptr) {}
    TDisplayCache& operator=(const TDisplayCache& other) {
      if (this != &other) forms_ = other.forms_ ? std::make_unique<TDisplayForms>(*other.forms_) : nullptr;
      return *this;
    }
    TDisplayForms& Get() const {
      if (!forms_) forms_ = std::make_unique<TDisplayForms>();
      return *forms_;
    }
    void Clear() { forms_.reset(); }

   private:
    mutable std::unique_ptr<TDisplayForms> forms_;
  };
  TDisplayCache FDisplay;

  // The block the texts of the last SetTexts live in. A copy of the item
  // owns its texts one by one, so the block is not copied.
  class TTextBlock {
   public:
    TTextBlock() = default;
    TTextBlock(const TTextBlock&) {}
    TTextBlock& operator=(const TTextBlock&) = delete;
    TTextBlock(TTextBlock&&) noexcept = default;
    TTextBlock& operator=(TTextBlock&&) noexcept = default;
    struct TFree {
      void operator()(char* block) const noexcept { block_arena::Free(block); }
    };
    std::unique_ptr<char, TFree> bytes;
  };
  TTextBlock FTexts;
};

// Display form of a stored address list (see FromAddresses).
std::string AddressListDisplayForm(std::string_view storedList);
void AppendAddressListDisplayForm(std::string& out, std::string_view storedList);
// "UnOpened:" value to the unread flag: YES/TRUE, or an integer >= 1.
bool ParseUnopenedValue(std::string_view value);
// "X-Priority:" value; 3 unless the whole value is an integer.
int ParsePriorityValue(std::string_view value);

}  // namespace brevilo
