#include <gtest/gtest.h>

#include <vector>

// glog's own stack walk, which its failure reports use; it is not in glog's public
// headers.
namespace google {
int GetStackTrace(void** result, int max_depth, int skip_count);
}

namespace {

struct Walk {
  std::vector<void*> frames;
  void* returnAddress = nullptr;
};

[[gnu::noinline]] Walk WalkFromHere() {
  Walk walk;
  walk.frames.resize(64);
  walk.frames.resize(static_cast<size_t>(google::GetStackTrace(walk.frames.data(), 64, 0)));
  walk.returnAddress = __builtin_return_address(0);
  __asm__ volatile("");  // keeps the calls from becoming jumps
  return walk;
}

// The walk starts in the function that asked for it, goes on to its caller, and
// ends at the outermost frame with no empty entries.
TEST(StackWalkTest, GlogWalksFromTheCallerOutwards) {
  const Walk walk = WalkFromHere();
  ASSERT_GE(walk.frames.size(), 3u);
  EXPECT_EQ(walk.frames[1], walk.returnAddress);
  for (void* frame : walk.frames) EXPECT_NE(frame, nullptr);
}

}  // namespace
