// The terminal's integration API: GET requests with parameters in the query, each answered
// with a JSON object holding "statusCode" (0 for success), "errorText" and "data".
//
//   /v2/register    name                                  held until the operator approves
//   /v2/deviceinfo                                        authorised
//   /v2/revoke      name, refreshToken                    a fresh access token
//   /v2/payment     amount, owncheque                     authorised; starts a payment
//   /v2/refund      method, amount, transactionId, owncheque   authorised; starts a refund
//   /v2/status      processId                             authorised
//   /v2/actualize   processId                             authorised; settles "unknown"
//
// Status codes besides 0: 100 bad request, 101 operation or transaction not found, 102 access
// token missing, unknown or expired (HTTP 401), 103 another terminal named (HTTP 403), 104
// refresh token rejected (HTTP 401), 105 registration declined or not confirmed in time, 106
// payments through the integration blocked, 107 another operation unfinished, 108 refund above
// what remains of the payment.
#pragma once

#include "http_server.h"
#include "simulator.h"

namespace orvela::sim {

HttpResponse handleTerminalRequest(Simulator& sim, const HttpRequest& request, const Peer& peer);

}  // namespace orvela::sim
