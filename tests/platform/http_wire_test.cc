// The HTTP/1.1 a transport speaks itself: the request head it writes and the reading of
// replies however the server frames them and however their bytes are split on the way.
#include "platform/http_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace orvela {
namespace {

using State = HttpReplyReader::State;

TEST(RequestHead, LinesInOrderAndTheConnectionClosedAfter) {
  // The last argument is the body's length: 0 here, and no Content-Length line is written. The
  // caller's fields keep their order and stand between User-Agent and Connection.
  EXPECT_EQ(requestHead("GET", u"192.168.1.10", 8080, "/v2/status?processId=P-1",
                        {{"accesstoken", "A-1"}, {"terminalId", "T-1"}}, 0),
            "GET /v2/status?processId=P-1 HTTP/1.1\r\nHost: 192.168.1.10:8080\r\n"
            "User-Agent: OrvelaPOS-1C/1.2\r\naccesstoken: A-1\r\nterminalId: T-1\r\n"
            "Connection: close\r\n\r\n");
  // An IPv6 address is put in brackets, as its own colons would otherwise run into the one before
  // the port. The port is written even when it is 443. A length of 5 adds Content-Length, while
  // the body itself is no part of the head.
  EXPECT_EQ(requestHead("POST", u"fe80::1", 443, "/x", {}, 5),
            "POST /x HTTP/1.1\r\nHost: [fe80::1]:443\r\nUser-Agent: OrvelaPOS-1C/1.2\r\n"
            "Content-Length: 5\r\nConnection: close\r\n\r\n");
}

// How the connection goes on after the bytes: open, ended as the server announced (TLS
// close_notify), or cut without a word.
enum End { kOpen, kAnnounced, kCut };

// One scripted reply and what the reader must report once all its bytes, and the close if there is
// one, have been handed over.
struct ReplyCase {
  const char* name;
  std::string bytes;  // everything the server sends before it closes
  // With kOpen the reader is never told of a close, so the expected state must follow from the
  // bytes alone.
  End end;
  State state;
  // 0 in a case that does not end in Done leaves the status unchecked. An Invalid case with 200
  // had a good status line and failed later, in its fields or its chunks.
  int32_t status;
  // Compared only when the state is Done.
  std::string body;
  // Compared in every case. True where the body may lack its end: with 10 bytes announced and 5
  // received, the reply is still Done, but truncated.
  bool truncated;
};

// Every case is read whole, then again one byte at a time: framing must not depend on how
// the bytes arrive.
TEST(HttpReplyReader, FramingsAndFaults) {
  // The limit is on the body: a Content-Length of 65 and a chunk size of 41 (hexadecimal, so 65)
  // are each one byte over it and give TooLarge before any body byte arrives. An endless head
  // gives Invalid instead.
  const size_t kMax = 64;
  const std::string big(kMax + 1, 'x');
  // The chunk size 10000000000000002 is 2^64 + 2 in hexadecimal: in 64 bits it would wrap to 2 and
  // the "ok" after it would pass for a whole chunk, hence TooLarge. Leading zeros add nothing to a
  // size, so a long run of them before a 2 must still read as 2. In the first chunked case, sizes
  // 4 and 3 join into the 7 bytes of the body, without the extension or the trailer. Other codings
  // are not undone: after "gzip, chunked" the body is the bytes as they came.
  const ReplyCase cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", kOpen, State::Done, 200,
       "hello", false},
      {"bytes after the reply are not its own",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", kOpen, State::Done, 200, "ok", false},
      {"chunked, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\n{\"a\"\r\n3\r\n:1}\r\n"
       "0\r\nX-Trailer: 1\r\n\r\n",
       kOpen, State::Done, 200, "{\"a\":1}", false},
      {"until the close", "HTTP/1.0 500 Internal\r\n\r\n{\"statusCode\":500}", kAnnounced, State::Done,
       500, "{\"statusCode\":500}", false},
      {"until a close without close_notify: perhaps cut off",
       "HTTP/1.1 200 OK\r\n\r\n{\"statusCode\":0}", kCut, State::Done, 200,
       "{\"statusCode\":0}", true},
      {"a folded field unfolded", "HTTP/1.1 200 OK\r\nContent-Length:\r\n 2\r\n\r\nok", kOpen,
       State::Done, 200, "ok", false},
      {"a coding list folded onto chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip,\r\n\tchunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       kOpen, State::Done, 200, "ok", false},
      {"a folded line before the first field is passed over",
       "HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 2\r\n\r\nok", kOpen, State::Done, 200, "ok",
       false},
      {"chunked with an empty list element",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n2\r\nok\r\n0\r\n\r\n", kOpen,
       State::Done, 200, "ok", false},
      {"chunked last over two fields",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n",
       kOpen, State::Done, 200, "ok", false},
      {"chunked not last: until the close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nok", kAnnounced,
       State::Done, 200, "2\r\nok", false},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", kOpen,
       State::Invalid, 200, "", false},
      {"chunked twice over two fields",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: Chunked\r\n\r\n",
       kOpen, State::Invalid, 200, "", false},
      {"a chunk size with many leading zeros",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000000000002\r\nok\r\n"
       "0000000000000000000\r\n\r\n",
       kOpen, State::Done, 200, "ok", false},
      {"a chunk size past 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000002\r\nok", kOpen,
       State::TooLarge, 200, "", false},
      {"status 599", "HTTP/1.1 599 X\r\nContent-Length: 0\r\n\r\n", kOpen, State::Done, 599, "",
       false},
      {"status 600", "HTTP/1.1 600 X\r\nContent-Length: 0\r\n\r\n", kOpen, State::Invalid, 0, "",
       false},
      {"status 099", "HTTP/1.1 099 X\r\nContent-Length: 0\r\n\r\n", kOpen, State::Invalid, 0, "",
       false},
      {"bare line feeds", "HTTP/1.1 401 Unauthorized\nContent-Length: 2\n\n{}", kOpen, State::Done,
       401, "{}", false},
      {"an interim reply first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
       "Content-Length: 2\r\n\r\n{}",
       kOpen, State::Done, 200, "{}", false},
      {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", kOpen,
       State::Done, 204, "", false},
      {"cut short in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"sta", kAnnounced,
       State::Done, 200, "{\"sta", true},
      {"cut short in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
       kAnnounced, State::Done, 200, "abc", true},
      {"announced too large", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", kOpen,
       State::TooLarge, 200, "", false},
      {"grown too large until the close", "HTTP/1.1 200 OK\r\n\r\n" + big, kOpen, State::TooLarge,
       200, "", false},
      {"a chunk too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", kOpen,
       State::TooLarge, 200, "", false},
      {"not HTTP", "<html><body>502</body></html>\r\n\r\n", kOpen, State::Invalid, 0, "", false},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", kOpen,
       State::Invalid, 200, "", false},
      {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", kOpen,
       State::Invalid, 200, "", false},
      {"closed in the head", "HTTP/1.1 200 OK\r\nContent-", kAnnounced, State::Invalid, 0, "", false},
      {"closed before a byte", "", kAnnounced, State::Invalid, 0, "", false},
      {"a head without end", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'), kOpen,
       State::Invalid, 0, "", false},
  };
  for (const ReplyCase& c : cases) {
    for (const bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", whole"));
      // A new reader for each pass, since it keeps its state between calls. The false says that
      // the request was one whose reply may have a body.
      HttpReplyReader reader(kMax, false);
      if (byteByByte) {
        // Feeding goes on after the reply has ended, so "EXTRA" arrives at a reader already Done
        // and must change neither its state nor its body.
        for (char b : c.bytes) reader.feed(&b, 1);
      } else {
        reader.feed(c.bytes.data(), c.bytes.size());
      }
      // The argument tells an announced end from a cut. It matters most for a body that runs until
      // the close: both ends give Done, but only the cut marks it truncated.
      if (c.end != kOpen) reader.close(c.end == kAnnounced);
      EXPECT_EQ(reader.state(), c.state);
      if (c.state == State::Done || c.status != 0) {
        EXPECT_EQ(reader.status(), c.status);
      }
      if (c.state == State::Done) {
        EXPECT_EQ(reader.body(), c.body);
      }
      EXPECT_EQ(reader.truncated(), c.truncated);
      // Tells a connection that ended before a usable reply from one that sent a malformed reply:
      // "closed in the head" is both Invalid and closed early, "not HTTP" is only Invalid. A body
      // cut short is Done, so it shows in truncated() and not here.
      EXPECT_EQ(reader.closedEarly(), c.state == State::Invalid && c.end != kOpen);
    }
  }
}

// With true as the second argument the reply ends with its head, as a reply to HEAD does, whatever
// length it announces.
TEST(HttpReplyReader, ABodylessRequestTakesNoBody) {
  HttpReplyReader reader(64, true);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  // No body byte and no close follow, so a reader waiting for the 5 announced bytes would not be
  // Done here.
  EXPECT_EQ(reader.feed(head.data(), head.size()), State::Done);
  EXPECT_EQ(reader.body(), "");
}

}  // namespace
}  // namespace orvela
