// The HTTPS exchange on Linux: the connection and TLS with libcurl, HTTP spoken itself.
#pragma once

#include <string>

#include "support/http.h"

namespace orvela {

// One exchange on a connection of its own: libcurl connects and makes the handshake (the key
// checked in it), the request and reply go over it as HttpReplyReader reads them. The
// time-out bounds it as a whole, from the name lookup to the last byte; the stop request is
// looked at every 100 ms.
HttpResponse curlRequest(const HttpTarget& target, const std::string& verb, const std::string& path,
                         const std::string& body, const HttpHeaders& headers, uint32_t timeoutMs,
                         const CancelCheck& cancelled);

// The cashier's text for a libcurl failure: one of the five fixed texts, otherwise
// "код <n> (<curl's text>)".
std::u16string curlErrorText(int code);

}  // namespace orvela
