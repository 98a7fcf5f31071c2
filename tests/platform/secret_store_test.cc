// The Linux protection of the stored tokens: bound to the key file, the machine and the
// user, so that a copied data folder (or key file) opens nowhere else, and each value to its
// place; values of the earlier forms still open, once, to be written again, until the
// earlier key is retired. The private folders used where the user has no home.
#if !defined(_WIN32)

#include "platform/posix/secret_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "support/test_env.h"
#include "support/text.h"

namespace orvela {
namespace {

SecretBinding bindingIn(const std::string& dir) {
  SecretBinding b;
  b.keyFile = dir + "/config/secret.key";
  b.machineId = "0123456789abcdef0123456789abcdef";
  b.userId = "1000";
  b.legacyKeyFile = dir + "/data/secret.key";
  ::mkdir((dir + "/config").c_str(), 0700);
  ::mkdir((dir + "/data").c_str(), 0700);
  return b;
}

TEST(SecretStore, OpensOnlyUnderTheSameKeyFileMachineAndUser) {
  const std::string dir = toUtf8(test::freshDirectory("secret-binding"));
  const SecretBinding mine = bindingIn(dir);
  std::string sealed, opened;
  bool outdated = true;
  ASSERT_TRUE(protectWithUserKey(mine, "access-token", "file\naccessToken", &sealed));
  EXPECT_EQ(sealed.rfind("protected:aes256gcm-v3:", 0), 0u);
  EXPECT_EQ(sealed.find("access-token"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(mine.keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(unprotectWithUserKey(mine, sealed, "file\naccessToken", &opened, &outdated));
  EXPECT_EQ(opened, "access-token");
  EXPECT_FALSE(outdated);

  SecretBinding otherMachine = mine, otherUser = mine;
  otherMachine.machineId = "fedcba9876543210fedcba9876543210";
  otherUser.userId = "1001";
  const SecretBinding otherKey = bindingIn(toUtf8(test::freshDirectory("secret-binding-other")));
  std::string unused;
  ASSERT_TRUE(protectWithUserKey(otherKey, "x", "file\naccessToken", &unused));  // its own key
  for (const SecretBinding& b : {otherMachine, otherUser, otherKey}) {
    opened.clear();
    EXPECT_FALSE(unprotectWithUserKey(b, sealed, "file\naccessToken", &opened, &outdated));
    EXPECT_EQ(opened, "");
  }
  // Without its key file the value opens nowhere, and reading makes no new key.
  SecretBinding noKey = mine;
  noKey.keyFile = dir + "/config/missing.key";
  EXPECT_FALSE(unprotectWithUserKey(noKey, sealed, "file\naccessToken", &opened, &outdated));
  EXPECT_NE(::stat(noKey.keyFile.c_str(), &st), 0);
}

// The earlier form: AES-256-GCM under the raw key file that lay in the data folder (this
// value was sealed under the key bytes 0, 1, ..., 31).
TEST(SecretStore, TheEarlierFormOpensOnceAndIsReportedOutdated) {
  const std::string dir = toUtf8(test::freshDirectory("secret-legacy"));
  const SecretBinding binding = bindingIn(dir);
  const std::string old =
      "protected:aes256gcm:BwcHBwcHBwcHBwcHfQ/ALgp8v9my8njl7v6jNlR19iNygZy2bb+RiOI=";
  std::string opened;
  bool outdated = false;
  EXPECT_FALSE(unprotectWithUserKey(binding, old, "f\nrefreshToken", &opened, &outdated));

  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  const int fd = ::open(binding.legacyKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, key.data(), key.size()), 32);
  ::close(fd);
  ASSERT_TRUE(unprotectWithUserKey(binding, old, "f\nrefreshToken", &opened, &outdated));
  EXPECT_EQ(opened, "refresh-token");
  EXPECT_TRUE(outdated);

  // Retired once every value was written again: the data folder holds no key any more, and
  // a value left in the earlier form opens from nowhere.
  EXPECT_TRUE(retireLegacyKey(binding));
  struct stat st;
  EXPECT_NE(::stat(binding.legacyKeyFile.c_str(), &st), 0);
  EXPECT_FALSE(unprotectWithUserKey(binding, old, "f\nrefreshToken", &opened, &outdated));
  EXPECT_TRUE(retireLegacyKey(binding));  // nothing left to delete is no failure
}

// A value opens only in the place it was protected for: another field, another file, no
// place at all. The form before places were kept (v2: the same key, sealed here under the
// key bytes 0, 1, ..., 31 with the binding below) still opens wherever it is, as outdated.
TEST(SecretStore, AValueIsBoundToItsPlace) {
  const std::string dir = toUtf8(test::freshDirectory("secret-place"));
  const SecretBinding binding = bindingIn(dir);
  std::string sealed, opened;
  bool outdated = true;
  ASSERT_TRUE(protectWithUserKey(binding, "access-token", "token_a.txt\naccessToken", &sealed));
  for (const char* elsewhere : {"token_a.txt\nrefreshToken", "token_b.txt\naccessToken", "",
                                "token_a.txt\naccessToken\n"}) {
    EXPECT_FALSE(unprotectWithUserKey(binding, sealed, elsewhere, &opened, &outdated)) << elsewhere;
  }
  EXPECT_TRUE(
      unprotectWithUserKey(binding, sealed, "token_a.txt\naccessToken", &opened, &outdated));
  EXPECT_FALSE(outdated);

  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  const int fd = ::open(binding.keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, key.data(), key.size()), 32);
  ::close(fd);
  const std::string unbound =
      "protected:aes256gcm-v2:CQkJCQkJCQkJCQkJofpZgpVybySTB9vAuf88THUFxOj0O2h7+YJBtg==";
  opened.clear();
  ASSERT_TRUE(
      unprotectWithUserKey(binding, unbound, "token_a.txt\nrefreshToken", &opened, &outdated));
  EXPECT_EQ(opened, "access-token");
  EXPECT_TRUE(outdated);
}

// Where the user has no home, the data and key folders lie below the shared /tmp, where
// anyone may make the name first.
TEST(SecretStore, AFallbackFolderMustBeTheUsersOwn) {
  const std::string dir = toUtf8(test::freshDirectory("secret-fallback"));
  struct stat st;
  const std::string fresh = dir + "/fresh";
  ASSERT_TRUE(claimPrivateFolder(fresh));
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string loose = dir + "/open";  // the user's own, left open to others
  ASSERT_EQ(::mkdir(loose.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
  EXPECT_TRUE(claimPrivateFolder(loose));
  ASSERT_EQ(::lstat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string link = dir + "/link", file = dir + "/file";
  ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
  const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(made, 0);
  ::close(made);
  EXPECT_FALSE(claimPrivateFolder(link));
  EXPECT_FALSE(claimPrivateFolder(file));

  if (::getuid() == 0) {  // only root can give a folder away to show the refusal
    const std::string foreign = dir + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(claimPrivateFolder(foreign));
    ASSERT_EQ(::lstat(foreign.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);  // left as it was
  }
}

// An append never follows a link planted under the file's name.
TEST(SecretStore, AppendsDoNotFollowLinks) {
  const std::string dir = toUtf8(test::freshDirectory("append-link"));
  const std::string target = dir + "/target", link = dir + "/journal.tsv";
  ASSERT_TRUE(Env::system().appendFileBytes(toWide(target), "kept\n", false));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(Env::system().appendFileBytes(toWide(link), "planted\n", false));
  EXPECT_FALSE(Env::system().appendFileBytes(toWide(link), "planted\n", true));
  EXPECT_EQ(test::readFile(toWide(target)), "kept\n");
  ASSERT_TRUE(Env::system().appendFileBytes(toWide(target), "more\n", true));
  EXPECT_EQ(test::readFile(toWide(target)), "kept\nmore\n");
}

}  // namespace
}  // namespace orvela

#endif
