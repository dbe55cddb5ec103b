// One text field of a list item, in eight bytes. A folder of a million
// messages keeps eleven of these per message, so the field is a single
// pointer: null when empty, else a text laid out as [u32 size][bytes][NUL].
// The text is either the field's own allocation, or lent from a block its
// item keeps for all its fields (one allocation per message instead of one
// per field; see TViewItem::SetTexts).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace brevilo {

class TItemText {
 public:
  TItemText() = default;
  TItemText(std::string_view text) { Assign(text); }  // NOLINT: a field takes any text
  TItemText(const TItemText& other) { Assign(other.view()); }
  // A lent text is copied: only its item knows how long the block lives.
  TItemText(TItemText&& other) noexcept;
  TItemText& operator=(const TItemText& other);
  TItemText& operator=(TItemText&& other) noexcept;
  TItemText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ~TItemText() { Release(); }

  std::string_view view() const {
    const char* t = Text();
    return t ? std::string_view(t + sizeof(std::uint32_t), Size(t)) : std::string_view();
  }
  operator std::string_view() const { return view(); }  // NOLINT: reads as a string
  std::string str() const { return std::string(view()); }
  const char* data() const { return c_str(); }
  const char* c_str() const {
    const char* t = Text();
    return t ? t + sizeof(std::uint32_t) : "";
  }
  size_t size() const { return Text() ? Size(Text()) : 0; }
  bool empty() const { return bits_ == 0; }
  void clear() { Release(); }

  friend bool operator==(const TItemText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TItemText& a, const TItemText& b) { return a.view() == b.view(); }
  friend std::string operator+(std::string a, const TItemText& b) { return a.append(b.view()); }
  friend std::string operator+(const TItemText& a, std::string_view b) { return a.str().append(b); }

  // Bytes a text of this size takes in a block, with its size and NUL.
  static size_t BlockBytes(size_t textSize) { return (sizeof(std::uint32_t) + textSize + 1 + 3) & ~size_t{3}; }
  // Writes text into a block at a four-byte-aligned place, returns its end.
  static char* WriteToBlock(char* at, std::string_view text);

 private:
  friend class TViewItem;
  static constexpr std::uintptr_t kLent = 1;

  const char* Text() const { return reinterpret_cast<const char*>(bits_ & ~kLent); }
  static std::uint32_t Size(const char* text) {
    std::uint32_t n;
    __builtin_memcpy(&n, text, sizeof n);
    return n;
  }
  void Assign(std::string_view text);
  void Release();
  // Points at a text in its item's block; the item keeps the block alive.
  void Lend(const char* text) {
    Release();
    bits_ = reinterpret_cast<std::uintptr_t>(text) | kLent;
  }
  // Takes other's text as it is, lent or not: for an item moving as a whole,
  // block and all.
  void Adopt(TItemText& other) {
    if (this == &other) return;
    Release();
    bits_ = other.bits_;
    other.bits_ = 0;
  }

  std::uintptr_t bits_ = 0;
};

std::ostream& operator<<(std::ostream& out, const TItemText& text);

}  // namespace brevilo
