// Unit tests run with their own data directory, so they never touch the user's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_env.h"

int main(int argc, char** argv) {
  orvela::test::useTemporaryDataDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
