/*
 * Checks the exact path and query each operation sends to the terminal, including the order of the
 * parameters and the escaping of a space as %20. The transport gives the same success reply to
 * each request and the paths are read from env.sent.
 */
#include "terminal/endpoints.h"

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "terminal/tokens.h"

namespace orvela {
namespace {

TEST(Endpoints, WireForms) {
  test::TestEnv& env = test::testEnv();
  TerminalClient client;
  client.address = u"10.2.2.2";
  // Without stored tokens no call would go out; the far expiry keeps a refresh from adding a path
  // of its own.
  ASSERT_TRUE(saveTokens(client, {u"ACCESS", u"REFRESH", 4102444800, u"T-9"}));
  env.useTransport([](const test::TestEnv::SentRequest&) {
    HttpResponse r;
    r.ok = true;
    r.status = 200;
    r.body = R"({"statusCode":0,"data":{"processId":"p-1"}})";
    return r;
  });
  EXPECT_EQ(payment(client, 1500, false).data.memberText(u"processId"), u"p-1");
  refund(client, 600, u"qr", u"123 456", true);
  status(client, u"p-1");
  actualize(client, u"p-1");
  // Copied first, because useTransport(nullptr) empties env.sent.
  std::vector<std::string> paths;
  for (const auto& sent : env.sent) paths.push_back(sent.path);
  env.useTransport(nullptr);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/v2/payment?amount=1500&owncheque=false",
                       "/v2/refund?method=qr&amount=600&transactionId=123%20456&owncheque=true",
                       "/v2/status?processId=p-1", "/v2/actualize?processId=p-1"}));
}

}  // namespace
}  // namespace orvela
