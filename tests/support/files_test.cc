/*
 * Exercises the file helpers against a real directory: folder creation, size, read, append, atomic
 * write, replace and delete. Tests that write files start from a folder given by
 * test::freshDirectory and check the outcome through fileSize and the read helpers, where a size
 * of -1 stands for a file that is not there.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include "test_env.h"

namespace orvela {
namespace {

TEST(Files, DataDirectoryExists) {
  const std::u16string dir = appDataDirectory();
  EXPECT_FALSE(dir.empty());
  EXPECT_TRUE(ensureDirectory(dir));
}

TEST(Files, EnsureDirectoryCreatesEveryLevel) {
  const std::u16string base = test::freshDirectory("ensure");
  EXPECT_TRUE(ensureDirectory(base + u"/one/two/three"));
  EXPECT_TRUE(ensureDirectory(base + u"/one/two"));
  ASSERT_TRUE(appendFileBytes(base + u"/one/file", "x"));
  EXPECT_FALSE(ensureDirectory(base + u"/one/file"));  // a regular file is no directory
}

TEST(Files, SizeReadAndAppend) {
  const std::u16string dir = test::freshDirectory("size");
  const std::u16string file = dir + u"/журнал.tsv";
  EXPECT_EQ(fileSize(file), -1);
  std::string out = "untouched";
  EXPECT_FALSE(readFileBytes(file, &out));
  // A failed read must leave the caller's string alone, so a default put there beforehand
  // survives.
  EXPECT_EQ(out, "untouched");

  // Appending nothing still creates the file: its size goes from -1 to 0.
  ASSERT_TRUE(appendFileBytes(file, ""));
  EXPECT_EQ(fileSize(file), 0);
  EXPECT_TRUE(readFileBytes(file, &out));
  EXPECT_EQ(out, "");

  const std::string big(20000, 'z');  // more than one read chunk
  ASSERT_TRUE(appendFileBytes(file, "a\r\n"));
  ASSERT_TRUE(appendFileBytes(file, big));
  // 3 + 20000: the "\r\n" is stored as two bytes, with no newline translation.
  EXPECT_EQ(fileSize(file), 20003);
  EXPECT_TRUE(readFileBytes(file, &out));
  EXPECT_EQ(out, "a\r\n" + big);
}

TEST(Files, WriteFileAtomicReplacesWholeAndLeavesNoTemporary) {
  const std::u16string dir = test::freshDirectory("atomic");
  const std::u16string file = dir + u"/token.txt";
  ASSERT_TRUE(writeFileAtomic(file, "old contents that are longer"));
  ASSERT_TRUE(writeFileAtomic(file, "new"));
  EXPECT_EQ(test::readFile(file), "new");
  EXPECT_EQ(fileSize(file + u".tmp"), -1);
  // The missing parent folder is not created on the way; the write fails.
  EXPECT_FALSE(writeFileAtomic(dir + u"/missing/token.txt", "x"));
}

TEST(Files, ReplaceAndDelete) {
  const std::u16string dir = test::freshDirectory("replace");
  ASSERT_TRUE(appendFileBytes(dir + u"/a", "A"));
  ASSERT_TRUE(appendFileBytes(dir + u"/b", "B"));
  EXPECT_TRUE(replaceFile(dir + u"/a", dir + u"/b"));
  EXPECT_EQ(test::readFile(dir + u"/b"), "A");
  EXPECT_EQ(fileSize(dir + u"/a"), -1);
  EXPECT_TRUE(deleteFile(dir + u"/b"));
  EXPECT_FALSE(deleteFile(dir + u"/b"));
}

}  // namespace
}  // namespace orvela
