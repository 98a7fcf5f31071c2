/*
 * Checks the widths and separators of the local-time stamps, the conversion between calendar
 * fields and seconds in both directions, and the replaceable clock that sleepMs and nowSeconds
 * share.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace orvela {
namespace {

TEST(Clock, StampsHaveFixedWidths) {
  const std::u16string stamp = logTimestamp();
  ASSERT_EQ(stamp.size(), 19u);
  EXPECT_EQ(stamp[4], u'-');
  EXPECT_EQ(stamp[10], u' ');
  EXPECT_EQ(stamp[16], u':');
  EXPECT_EQ(dateStamp().size(), 8u);
  // A stamp starting 2024-05-17 gives 2024, 05 and 17 at offsets 0, 5 and 8, joined to 20240517.
  EXPECT_EQ(dateStamp(), stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2));
}

TEST(Clock, LocalTimeBothWays) {
  const int64_t t = makeLocalTime(2024, 5, 17, 14, 3, 9);
  ASSERT_NE(t, -1);
  EXPECT_EQ(formatDayMinute(t), u"17.05.2024 14:03");
  // Month 13 rolls over into January of the next year instead of failing.
  EXPECT_EQ(makeLocalTime(2024, 13, 1, 0, 0, 0), makeLocalTime(2025, 1, 1, 0, 0, 0));
  // Past the 32-bit clock's end in January 2038, in every build.
  const int64_t later = makeLocalTime(2040, 2, 29, 12, 30, 0);
  EXPECT_GT(later, int64_t{0x7FFFFFFF});
  EXPECT_EQ(formatDayMinute(later), u"29.02.2040 12:30");
  formatDayMinute(INT64_MAX);  // must not stop the process, whatever it gives
  formatDayMinute(-1);
}

TEST(Clock, FakeClockMovesWithSleeps) {
  test::TestEnv& env = test::testEnv();
  env.useFakeClock(1000);
  sleepMs(60000);
  // The sleep moves the fake clock by 60000 ms, so 1000 becomes 1060.
  EXPECT_EQ(nowSeconds(), 1060);
  env.useRealClock();
  EXPECT_GT(nowSeconds(), 1600000000);
}

}  // namespace
}  // namespace orvela
