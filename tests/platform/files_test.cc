#include "platform/files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/temporary_name.h"
#include "support/test_env.h"
#include "support/text.h"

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
  EXPECT_EQ(out, "untouched");

  ASSERT_TRUE(appendFileBytes(file, ""));
  EXPECT_EQ(fileSize(file), 0);
  EXPECT_TRUE(readFileBytes(file, &out));
  EXPECT_EQ(out, "");

  const std::string big(20000, 'z');  // more than one read chunk
  ASSERT_TRUE(appendFileBytes(file, "a\r\n"));
  ASSERT_TRUE(appendFileBytes(file, big));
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
  EXPECT_FALSE(writeFileAtomic(dir + u"/missing/token.txt", "x"));
}

// Writers in several processes of the user (here threads: each write is on its own as a
// process's would be) replace one file at the same moment: every replacement succeeds
// whole, and no temporary file is left behind.
TEST(Files, ConcurrentAtomicWritesAllSucceed) {
  const std::u16string dir = test::freshDirectory("atomic-concurrent");
  const std::u16string file = dir + u"/token.txt";
  const int kWriters = 6, kWrites = 40;
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        if (!writeFileAtomic(file, std::string(2000 + w, static_cast<char>('a' + w)))) {
          ++failures[w];
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;
  const std::string contents = test::readFile(file);
  ASSERT_GE(contents.size(), 2000u);
  EXPECT_EQ(contents, std::string(contents.size(), contents[0]));
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// The lock of one holder keeps every other out, another lock of the same process included,
// for a bounded wait only; it is free again once its holder lets go.
TEST(Files, LockIsExclusiveAndItsWaitIsBounded) {
  const std::u16string lock = test::freshDirectory("lock") + u"/journal.tsv.lock";
  std::unique_ptr<FileLock> held, other;
  ASSERT_EQ(lockFile(lock, 0, &held), LockResult::kLocked);
  EXPECT_EQ(lockFile(lock, 50, &other), LockResult::kBusy);
  held.reset();
  EXPECT_EQ(lockFile(lock, 0, &other), LockResult::kLocked);
  EXPECT_EQ(lockFile(test::freshDirectory("lock-missing") + u"/no/such/dir/x.lock", 1000000, &held),
            LockResult::kFailed);
}

TEST(Files, TemporaryNamesAndTheirOwners) {
  EXPECT_EQ(temporaryOwner(u"token.txt.4242.7.tmp", u"token.txt"), 4242u);
  for (const char16_t* other :
       {u"token.txt.tmp", u"token.txt.42.tmp", u"token.txt..7.tmp", u"token.txt.42.7.tmpx",
        u"token.txt.4x.7.tmp", u"journal.42.7.tmp", u"token.txt.99999999999.1.tmp"}) {
    EXPECT_EQ(temporaryOwner(other, u"token.txt"), 0u) << toUtf8(other);
  }
}

// A replacement's temporary file, left by a writer that died between writing and renaming
// it, is removed by the next replacement of its target once it is a few minutes old; a
// fresh one, or one of a live process, is left alone.
TEST(Files, StaleTemporariesOfDeadWritersAreRemoved) {
  namespace fs = std::filesystem;
  const std::u16string dir = test::freshDirectory("temporaries");
  const std::u16string target = dir + u"/token.txt";
#ifdef _WIN32
  const int self = _getpid();
#else
  const int self = ::getpid();
#endif
  // No process has this id: above Linux's limit, and no multiple of 4, as Windows' are.
  const std::u16string dead = u"2147483646";
  const std::u16string oldDead = target + u"." + dead + u".1.tmp";
  const std::u16string freshDead = target + u"." + dead + u".2.tmp";
  const std::u16string oldLive = target + u"." + formatInteger(self) + u".3.tmp";
  const std::u16string lookalike = target + u".bak.tmp";
  for (const std::u16string* path : {&oldDead, &freshDead, &oldLive, &lookalike}) {
    ASSERT_TRUE(appendFileBytes(*path, "half-written"));
    if (path != &freshDead) {
      fs::last_write_time(fs::path(*path),
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  ASSERT_TRUE(writeFileAtomic(target, "new"));
  EXPECT_FALSE(fs::exists(fs::path(oldDead)));
  EXPECT_TRUE(fs::exists(fs::path(freshDead)));
  EXPECT_TRUE(fs::exists(fs::path(oldLive)));
  EXPECT_TRUE(fs::exists(fs::path(lookalike)));
  EXPECT_EQ(test::readFile(target), "new");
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
