/*
 * Implements copying, moving and storage for a one-pointer text field whose low bit marks text
 * lent from its item's block. Owned text lives in a heap block written by WriteToBlock and freed
 * by Release. Lent text is never freed here, so a move of a lent field copies the text instead of
 * taking the pointer.
 */
#include "mail/ItemText.h"

#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace brevilo {

TItemText::TItemText(TItemText&& other) noexcept {
  if (other.bits_ & kLent) {
    Assign(other.view());
  } else {
    // Owned allocation: the pointer passes over and the source is left empty, so only one
    // destructor frees it.
    bits_ = other.bits_;
    other.bits_ = 0;
  }
}

TItemText& TItemText::operator=(const TItemText& other) {
  if (this != &other) Assign(other.view());
  return *this;
}

TItemText& TItemText::operator=(TItemText&& other) noexcept {
  if (this == &other) return *this;
  if (other.bits_ & kLent) {
    Assign(other.view());
  } else {
    Release();
    bits_ = other.bits_;
    other.bits_ = 0;
  }
  return *this;
}

char* TItemText::WriteToBlock(char* at, std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("item text too long");
  const auto n = static_cast<std::uint32_t>(text.size());
  std::memcpy(at, &n, sizeof n);
  std::memcpy(at + sizeof n, text.data(), text.size());
  at[sizeof n + text.size()] = '\0';
  // Advances by the rounded block size, keeping the next text four-byte aligned; e.g. a 5-byte
  // text takes 4 + 5 + 1 = 10 bytes, rounded up to 12.
  return at + BlockBytes(text.size());
}

void TItemText::Assign(std::string_view text) {
  // The new text is made before the old one goes: text may be part of it.
  std::uintptr_t made = 0;
  if (!text.empty()) {
    char* block = new char[BlockBytes(text.size())];
    WriteToBlock(block, text);
    made = reinterpret_cast<std::uintptr_t>(block);
  }
  Release();
  bits_ = made;
}

void TItemText::Release() {
  if (bits_ != 0 && !(bits_ & kLent)) delete[] reinterpret_cast<char*>(bits_);
  bits_ = 0;
}

std::ostream& operator<<(std::ostream& out, const TItemText& text) { return out << text.view(); }

}  // namespace brevilo
