// The Windows protection of the stored tokens: a value opens only in the place it was
// written for; a value of the earlier form, bound to nothing but the user, still opens once,
// marked to be written again.
#if defined(_WIN32)

#include "platform/win32/dpapi.h"

#include <windows.h>
// after windows.h, which it builds on
#include <dpapi.h>
#include <gtest/gtest.h>

#include <string>

#include "support/base64.h"

namespace orvela {
namespace {

// A value as the earlier driver wrote it: the user's protection without any context.
std::string earlierForm(const std::string& secret) {
  DATA_BLOB in{static_cast<DWORD>(secret.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"OrvelaPOS1C", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return "";
  }
  const std::string bytes(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return "protected:dpapi:" + base64Encode(bytes);
}

TEST(Dpapi, AValueOpensOnlyWhereItWasWrittenAndTheEarlierFormOnceMore) {
  const std::string place = "token_127_0_0_1_Kassa1.txt\naccessToken";
  std::string sealed, opened;
  bool outdated = true;
  ASSERT_TRUE(protectWithDpapi("access-token", place, &sealed));
  EXPECT_EQ(sealed.rfind("protected:dpapi-v2:", 0), 0u);
  EXPECT_TRUE(unprotectWithDpapi(sealed, place, &opened, &outdated));
  EXPECT_EQ(opened, "access-token");
  EXPECT_FALSE(outdated);

  // Moved to another field or file, it does not open.
  for (const char* other :
       {"token_127_0_0_1_Kassa1.txt\nrefreshToken", "token_10_0_0_7_Kassa1.txt\naccessToken"}) {
    opened.clear();
    EXPECT_FALSE(unprotectWithDpapi(sealed, other, &opened, &outdated)) << other;
    EXPECT_EQ(opened, "");
  }

  const std::string earlier = earlierForm("refresh-token");
  ASSERT_FALSE(earlier.empty());
  EXPECT_TRUE(unprotectWithDpapi(earlier, place, &opened, &outdated));
  EXPECT_EQ(opened, "refresh-token");
  EXPECT_TRUE(outdated);

  // Neither form with a damaged body, nor a value of another scheme.
  for (const std::string& bad : {sealed.substr(0, sealed.size() - 8) + "AAAAAAAA",
                                 earlier.substr(0, earlier.size() - 8) + "AAAAAAAA",
                                 std::string("protected:dpapi-v2:!!"),
                                 std::string("protected:aes256gcm-v3:AAAA")}) {
    EXPECT_FALSE(unprotectWithDpapi(bad, place, &opened, &outdated)) << bad;
  }
}

}  // namespace
}  // namespace orvela

#endif
