/*
 * Implements the mailbox's slot table and text area over the raw bytes, decoding each
 * little-endian field by hand so that no read or write leaves the span. Push finds the highest
 * used slot, places its text right after that slot's text, and sets the new slot only after the
 * text is written. PeekNewest and PopNewest both pick the highest slot whose value points at a
 * text, so a peek followed by a pop frees the entry that was read.
 */
#include "intake/command_mailbox.h"

#include <algorithm>
#include <cstring>

namespace {

// Slot values that point at a text; 0 is free and kUnits is the end of the section.
bool PointsAtText(uint32_t value) { return value >= 1 && value < CommandMailbox::kUnits; }

}  // namespace

uint32_t CommandMailbox::Slot(int index) const {
  const size_t at = static_cast<size_t>(index) * 4;
  // A bad index or a section too short to hold the slot reads as 0, the free value; SetSlot
  // ignores writes to such slots.
  if (index < 0 || index >= kSlotCount || at + 4 > bytes_.size()) return 0;
  const uint8_t* p = bytes_.data() + at;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void CommandMailbox::SetSlot(int index, uint32_t value) {
  const size_t at = static_cast<size_t>(index) * 4;
  if (index < 0 || index >= kSlotCount || at + 4 > bytes_.size()) return;
  uint8_t* p = bytes_.data() + at;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

char16_t CommandMailbox::UnitAt(size_t unit) const {
  // No bounds check here: callers keep `unit` below UnitCount.
  const uint8_t* p = bytes_.data() + unit * 2;
  return static_cast<char16_t>(p[0] | p[1] << 8);
}

void CommandMailbox::SetUnitAt(size_t unit, char16_t value) {
  uint8_t* p = bytes_.data() + unit * 2;
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

std::u16string CommandMailbox::TextAt(size_t unit) const {
  std::u16string text;
  for (size_t at = unit; at < UnitCount(); ++at) {
    const char16_t c = UnitAt(at);
    if (c == u'\0') break;
    text.push_back(c);
  }
  return text;
}

template <typename Accept>
int CommandMailbox::HighestSlot(Accept accept) const {
  for (int index = kSlotCount - 1; index >= 0; --index) {
    if (accept(Slot(index))) return index;
  }
  return -1;
}

int CommandMailbox::Push(std::u16string_view text) {
  const int newest = HighestSlot([](uint32_t value) { return value != 0; });
  int slot = 0;
  // 64-bit arithmetic: a junk offset must not wrap around into the section.
  int64_t offset = kFirstTextUnit;
  if (newest >= 0) {
    slot = newest + 1;
    if (slot == kSlotCount) return -1;
    const uint32_t previous = Slot(newest);
    // For example, a previous text at unit 32 with 5 units has its terminator at unit 37, so the
    // new text starts at 38.
    offset = static_cast<int64_t>(previous) + static_cast<int64_t>(TextAt(previous).size()) + 1;
  }
  // Room is measured to the smaller of kUnits and the mapped size; a junk previous offset beyond
  // that end gives negative room, and the push fails.
  const int64_t room = static_cast<int64_t>(std::min<size_t>(kUnits, UnitCount())) - offset;
  if (room < static_cast<int64_t>(text.size()) + 1) return -1;

  for (size_t i = 0; i < text.size(); ++i) SetUnitAt(static_cast<size_t>(offset) + i, text[i]);
  SetUnitAt(static_cast<size_t>(offset) + text.size(), u'\0');
  // The slot last: a reader that looks meanwhile sees the whole text or none.
  SetSlot(slot, static_cast<uint32_t>(offset));
  return slot;
}

bool CommandMailbox::SlotsValid() const {
  // Only values above kUnits fail; kUnits itself passes here, though PeekNewest never reads a slot
  // holding it.
  return HighestSlot([](uint32_t value) { return value > kUnits; }) < 0;
}

std::optional<std::u16string> CommandMailbox::PeekNewest() const {
  const int slot = HighestSlot(PointsAtText);
  if (slot < 0) return std::nullopt;
  return TextAt(Slot(slot));
}

void CommandMailbox::PopNewest() {
  const int slot = HighestSlot(PointsAtText);
  if (slot >= 0) SetSlot(slot, 0);
}

void CommandMailbox::ResetSlots() {
  for (int index = 0; index < kSlotCount; ++index) SetSlot(index, 0);
}

void CommandMailbox::Clear() {
  if (!bytes_.empty()) std::memset(bytes_.data(), 0, bytes_.size());
}
