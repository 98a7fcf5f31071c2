// Unit tests run with their own data directory, so they never touch the user's files, and
// on Linux without a display, so that no window of the system Env waits for a cashier.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_env.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
#endif
  orvela::test::useTemporaryDataDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
