/*
 * Checks that CoInitialize returns 0 normally and a negative result while the testing switch
 * forces failure.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ComTest, InitialisationSucceedsUnlessMadeToFail) {
  EXPECT_EQ(CoInitialize(), 0);
  CoUninitialize();
  SetCoInitializeFailsForTesting(true);
  EXPECT_LT(CoInitialize(), 0);
  SetCoInitializeFailsForTesting(false);
  EXPECT_EQ(CoInitialize(), 0);
  CoUninitialize();
}

}  // namespace
}  // namespace platform
