// The command mailbox's layout and its slot operations, over the bytes of the section.
//
// 20480 bytes (10240 UTF-16 code units), shared by every instance of the application:
//   bytes 0..31     eight slots, unsigned 32-bit little-endian: the offset of a text in
//                   UTF-16 code units from the start of the section; 0 = free
//   bytes 32..63    not used
//   bytes 64..      NUL-terminated UTF-16LE texts; the first at unit 32, each further
//                   one right after the terminator of the text in the highest used slot
// Slots fill from 0 upwards, so the highest non-zero slot holds the newest text.
//
// Any process of the user may have written anything here, so nothing read from the
// section is trusted: every read stays inside the bytes given, a text without a
// terminator ends at the end of the section, and offsets are checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Guards the mailbox between processes: taken by every writer of our launcher around
// its write, and by the receiver around taking the newest text and freeing its slot.
constexpr char kMailboxWriterMutexName[] = "zk_{D48222F7-CA0A-4f09-B8EA-482DA3F50227}_writer";

class CommandMailbox {
 public:
  static constexpr size_t kBytes = 20480;
  static constexpr uint32_t kUnits = kBytes / 2;
  static constexpr int kSlotCount = 8;
  static constexpr uint32_t kFirstTextUnit = 32;

  // `bytes` is the mapped section; it may be shorter than kBytes (a section someone
  // else created with another size), and every operation keeps within it.
  explicit CommandMailbox(std::span<uint8_t> bytes) : bytes_(bytes) {}

  // Writes the text above the newest one; the slot index used, or -1 when all eight
  // slots are taken or the text (with its terminator) does not fit.
  int Push(std::u16string_view text);
  // True when no slot exceeds kUnits.
  bool SlotsValid() const;
  // The text of the highest slot whose value lies in 1..kUnits-1; nullopt when none.
  std::optional<std::u16string> PeekNewest() const;
  // Frees the slot PeekNewest reads (nothing when there is none).
  void PopNewest();
  // Frees every slot (bytes 0..31).
  void ResetSlots();
  // Zeroes the whole section.
  void Clear();
  // The section's first bytes read as a text, as the receiver does when the slot
  // table is not sane.
  std::u16string TextAtStart() const { return TextAt(0); }

  uint32_t Slot(int index) const;
  void SetSlot(int index, uint32_t value);

 private:
  // Index of the highest slot for which `accept(value)` holds, or -1.
  template <typename Accept>
  int HighestSlot(Accept accept) const;
  size_t UnitCount() const { return bytes_.size() / 2; }
  char16_t UnitAt(size_t unit) const;
  void SetUnitAt(size_t unit, char16_t value);
  // The NUL-terminated text from `unit`, cut at the end of the section.
  std::u16string TextAt(size_t unit) const;

  std::span<uint8_t> bytes_;
};
