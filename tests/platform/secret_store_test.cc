// The Linux protection of the stored tokens: bound to the key file, the machine and the
// user, so that a copied data folder (or key file) opens nowhere else; values of the
// earlier form still open, once, to be written again.
#if !defined(_WIN32)

#include "platform/posix/secret_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
  ASSERT_TRUE(protectWithUserKey(mine, "access-token", &sealed));
  EXPECT_EQ(sealed.rfind("protected:aes256gcm-v2:", 0), 0u);
  EXPECT_EQ(sealed.find("access-token"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(mine.keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(unprotectWithUserKey(mine, sealed, &opened, &outdated));
  EXPECT_EQ(opened, "access-token");
  EXPECT_FALSE(outdated);

  SecretBinding otherMachine = mine, otherUser = mine;
  otherMachine.machineId = "fedcba9876543210fedcba9876543210";
  otherUser.userId = "1001";
  const SecretBinding otherKey = bindingIn(toUtf8(test::freshDirectory("secret-binding-other")));
  std::string unused;
  ASSERT_TRUE(protectWithUserKey(otherKey, "x", &unused));  // a key file of its own
  for (const SecretBinding& b : {otherMachine, otherUser, otherKey}) {
    opened.clear();
    EXPECT_FALSE(unprotectWithUserKey(b, sealed, &opened, &outdated));
    EXPECT_EQ(opened, "");
  }
  // Without its key file the value opens nowhere, and reading makes no new key.
  SecretBinding noKey = mine;
  noKey.keyFile = dir + "/config/missing.key";
  EXPECT_FALSE(unprotectWithUserKey(noKey, sealed, &opened, &outdated));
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
  EXPECT_FALSE(unprotectWithUserKey(binding, old, &opened, &outdated));  // no old key here

  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  const int fd = ::open(binding.legacyKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, key.data(), key.size()), 32);
  ::close(fd);
  ASSERT_TRUE(unprotectWithUserKey(binding, old, &opened, &outdated));
  EXPECT_EQ(opened, "refresh-token");
  EXPECT_TRUE(outdated);
}

}  // namespace
}  // namespace orvela

#endif
