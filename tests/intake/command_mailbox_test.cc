/*
 * Tests CommandMailbox, which keeps a stack of UTF-16 texts in a shared byte section. A table of
 * little-endian 32-bit slots at the start holds offsets in 16-bit units, and texts begin at unit
 * 32, each followed by a zero unit. Push returns the slot it filled or -1. PeekNewest and
 * PopNewest work from the newest text down, and a popped slot returns to 0. Every read and write
 * must stay inside the section, whatever another process left in it, including slot values beyond
 * the end and texts with no terminator.
 */
#include "intake/command_mailbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

class CommandMailboxTest : public ::testing::Test {
 protected:
  // bytes_ is declared before mailbox_, so it is built first and the mailbox wraps a buffer that
  // already exists; tests then inspect its writes byte for byte.
  CommandMailboxTest() : bytes_(CommandMailbox::kBytes, 0), mailbox_(bytes_) {}

  std::vector<uint8_t> bytes_;
  CommandMailbox mailbox_;
};

std::u16string Units(size_t count, char16_t unit = u'x') { return std::u16string(count, unit); }

TEST_F(CommandMailboxTest, FirstTextGoesToSlotZeroAtUnit32) {
  EXPECT_EQ(mailbox_.Push(u"abc"), 0);
  // Offsets count units, so unit 32 is byte 64.
  EXPECT_EQ(mailbox_.Slot(0), 32u);
  // Little-endian slot, UTF-16LE text with its terminator right after the slot area.
  EXPECT_EQ(bytes_[0], 32);
  EXPECT_EQ(bytes_[64], 'a');
  EXPECT_EQ(bytes_[65], 0);
  // Three units from byte 64 end at byte 70, where the zero terminator starts.
  EXPECT_EQ(bytes_[70], 0);
  EXPECT_EQ(bytes_[71], 0);
}

TEST_F(CommandMailboxTest, EachTextStartsRightAfterTheNewestOnesTerminator) {
  ASSERT_EQ(mailbox_.Push(u"abc"), 0);
  ASSERT_EQ(mailbox_.Push(u"de"), 1);
  // "abc" takes 3 units and its terminator takes 1: 32 + 3 + 1 = 36.
  EXPECT_EQ(mailbox_.Slot(1), 32u + 3 + 1);
  ASSERT_EQ(mailbox_.Push(u""), 2);
  // Even "" occupies a unit for its terminator after "de": 36 + 2 + 1 = 39.
  EXPECT_EQ(mailbox_.Slot(2), 36u + 2 + 1);
}

TEST_F(CommandMailboxTest, NinthTextIsRefusedAndTheTableStaysAsItWas) {
  for (int i = 0; i < CommandMailbox::kSlotCount; ++i) ASSERT_EQ(mailbox_.Push(u"t"), i);
  const std::vector<uint8_t> before = bytes_;
  EXPECT_EQ(mailbox_.Push(u"ninth"), -1);
  EXPECT_EQ(bytes_, before);
}

// 32 + 10207 + 1 = 10240 units fills the section exactly; 10208 units would need 10241.
TEST_F(CommandMailboxTest, TextOf10207UnitsFitsExactlyAnd10208DoNot) {
  EXPECT_EQ(mailbox_.Push(Units(10208)), -1);
  EXPECT_EQ(mailbox_.Slot(0), 0u);
  ASSERT_EQ(mailbox_.Push(Units(10207)), 0);
  // Its terminator takes the section's last unit.
  EXPECT_EQ(bytes_[CommandMailbox::kBytes - 2], 0);
  EXPECT_EQ(bytes_[CommandMailbox::kBytes - 3], 0);
  EXPECT_EQ(bytes_[CommandMailbox::kBytes - 4], 'x');
  EXPECT_EQ(mailbox_.PeekNewest()->size(), 10207u);
  // Even an empty text needs a terminator unit, so nothing more fits.
  EXPECT_EQ(mailbox_.Push(u""), -1);
}

TEST_F(CommandMailboxTest, NewestTextIsTakenFirst) {
  mailbox_.Push(u"first");
  mailbox_.Push(u"second");
  mailbox_.Push(u"third");
  for (const char16_t* expected : {u"third", u"second", u"first"}) {
    ASSERT_TRUE(mailbox_.PeekNewest().has_value());
    EXPECT_EQ(*mailbox_.PeekNewest(), expected);
    mailbox_.PopNewest();
  }
  EXPECT_FALSE(mailbox_.PeekNewest().has_value());
  for (int i = 0; i < CommandMailbox::kSlotCount; ++i) EXPECT_EQ(mailbox_.Slot(i), 0u);
}

// Slot values at and around the end of the section.
struct SlotCase {
  uint32_t value;
  int slot;
  bool sane;
  bool pointsAtText;
};

class CommandMailboxSlotTest : public CommandMailboxTest,
                               public ::testing::WithParamInterface<SlotCase> {};

TEST_P(CommandMailboxSlotTest, SanityAndTextFollowTheSlotValue) {
  const SlotCase& c = GetParam();
  // Every other slot stays 0, so the given slot alone decides the outcome.
  mailbox_.SetSlot(c.slot, c.value);
  EXPECT_EQ(mailbox_.SlotsValid(), c.sane);
  EXPECT_EQ(mailbox_.PeekNewest().has_value(), c.pointsAtText);
}

// Offset 10240 is the end of the section: it is sane but holds no text. 10239 is the last unit,
// and anything above 10240 makes the whole table invalid.
INSTANTIATE_TEST_SUITE_P(
    Bounds, CommandMailboxSlotTest,
    ::testing::Values(SlotCase{10239, 0, true, true}, SlotCase{10240, 0, true, false},
                      SlotCase{10240, 7, true, false}, SlotCase{10241, 0, false, false},
                      SlotCase{10241, 5, false, false}, SlotCase{0xFFFFFFFF, 3, false, false}));

TEST_F(CommandMailboxTest, TextWithoutTerminatorEndsAtTheEndOfTheSection) {
  std::fill(bytes_.begin() + 64, bytes_.end(), 'y');
  // No unit from byte 64 on is zero, so the text runs from 10230 to 10240, which is 10 units.
  mailbox_.SetSlot(0, 10230);
  const auto text = mailbox_.PeekNewest();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 10u);
  // Nothing fits above a text that runs to the end.
  EXPECT_EQ(mailbox_.Push(u"z"), -1);
}

TEST_F(CommandMailboxTest, PushAboveAJunkOffsetIsRefusedRatherThanWrittenOutside) {
  mailbox_.SetSlot(0, 0xFFFFFFF0u);
  EXPECT_EQ(mailbox_.Push(u"z"), -1);
  mailbox_.SetSlot(0, 10240);
  EXPECT_EQ(mailbox_.Push(u"z"), -1);
}

TEST_F(CommandMailboxTest, ASectionShorterThanTheLayoutIsNeverReadBeyondItsEnd) {
  // 100 bytes give 50 units; 'q' bytes never form a zero unit.
  std::vector<uint8_t> shortBytes(100, 'q');
  CommandMailbox small(shortBytes);
  small.SetSlot(0, 40);
  EXPECT_EQ(small.PeekNewest()->size(), 10u);  // units 40..49
  EXPECT_EQ(small.Push(u"a"), -1);
  small.ResetSlots();
  // 17 units plus the terminator fill units 32 to 49 exactly, so 18 units do not fit.
  EXPECT_EQ(small.Push(Units(17)), 0);  // units 32..49 with the terminator
  small.ResetSlots();
  EXPECT_EQ(small.Push(Units(18)), -1);
  CommandMailbox empty{std::span<uint8_t>()};
  EXPECT_EQ(empty.Push(u"a"), -1);
  EXPECT_TRUE(empty.TextAtStart().empty());
}

TEST_F(CommandMailboxTest, TextAtStartReadsTheSlotAreaAsText) {
  // Slot 0's bytes 61 00 62 00 read as "ab", and the zero slot 1 ends the text.
  mailbox_.SetSlot(0, 0x00620061);  // "ab" in UTF-16LE, then a zero slot
  EXPECT_EQ(mailbox_.TextAtStart(), u"ab");
  mailbox_.Clear();
  EXPECT_EQ(std::count(bytes_.begin(), bytes_.end(), 0), static_cast<long>(bytes_.size()));
}

// Whatever another process left in the section, the receiver's reads stay inside it.
TEST_F(CommandMailboxTest, RandomJunkNeverLeadsOutsideTheSection) {
  // A fixed seed repeats the same junk on every run. Offsets up to 10300 also pass 10240, so
  // invalid tables still occur in the plausible rounds.
  std::mt19937 random(20480);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<uint32_t> offset(0, 10300);
  for (int round = 0; round < 300; ++round) {
    for (uint8_t& b : bytes_) b = static_cast<uint8_t>(byte(random));
    // Half the rounds get plausible offsets, so the text paths are walked too.
    if (round % 2 == 0) {
      for (int slot = 0; slot < CommandMailbox::kSlotCount; ++slot) {
        mailbox_.SetSlot(slot, offset(random));
      }
    }
    const bool valid = mailbox_.SlotsValid();
    // An invalid table is read as text from the start instead, which is also bounded.
    const auto text = valid ? mailbox_.PeekNewest() : mailbox_.TextAtStart();
    if (text) {
      EXPECT_LE(text->size(), CommandMailbox::kUnits);
    }
    mailbox_.Push(u"a later start");
    if (valid) mailbox_.PopNewest();
  }
}

}  // namespace
