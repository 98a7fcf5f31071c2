// HTTP/1.1 on the wire, for a transport that speaks it itself over a connection of its own:
// the head of the request it writes, and a reader of the reply as its bytes arrive. One
// exchange per connection: the request asks the server to close afterwards, so a reply may
// also end with the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/http.h"

namespace orvela {

// The request line, "Host", "User-Agent", the caller's headers in their order,
// "Content-Length" when there is a body, "Connection: close" and the blank line.
std::string requestHead(const std::string& verb, const std::u16string& host, uint16_t port,
                        const std::string& path, const HttpHeaders& headers, size_t bodySize);

// Reads one reply as RFC 9112 frames it: the status line (a status from 100 to 599) and the
// header fields (folded lines unfolded), then the body framed by "Content-Length", by chunks
// (when chunked is the last transfer coding), or by the end of the connection. Interim 1xx
// replies are skipped. Holds at most maxBody bytes of body and a head of 64 KiB.
class HttpReplyReader {
 public:
  enum class State {
    Head,      // the head has not ended yet
    Body,      // the head has been read; the body is coming
    Done,      // the whole reply is here (or as much as came before the connection ended)
    TooLarge,  // the body passed maxBody; reading stopped
    Invalid,   // not an HTTP reply
  };

  HttpReplyReader(size_t maxBody, bool bodyless);

  // Takes the next bytes of the connection; the state after them. Bytes after the reply
  // are ignored.
  State feed(const char* data, size_t size);
  // The connection has ended; `announced`: the server said so first (TLS close_notify; on a
  // connection without TLS its end is all there is). A reply framed by the end is complete
  // only then. One cut short in its body is Done with what came (truncated() says so); one
  // without a whole head is not a reply at all (Invalid, with closedEarly()).
  State close(bool announced);

  State state() const { return state_; }
  int32_t status() const { return status_; }
  const std::string& body() const { return body_; }
  bool truncated() const { return truncated_; }
  // The reply's "Date" field as the server wrote it; empty without one.
  const std::string& date() const { return date_; }
  bool closedEarly() const { return closedEarly_; }

 private:
  enum class Framing { None, Length, Chunked, UntilClose };
  enum class Chunk { Size, Data, DataEnd, Trailer };

  bool parseHead(const std::string& head);
  bool takeField(const std::string& name, const std::string& value);
  void takeHead(const char*& p, const char* end);
  void takeBody(const char*& p, const char* end);
  void takeChunked(const char*& p, const char* end);
  bool appendBody(const char* data, size_t size);
  // Completes a line of the chunked framing into line_; false until its LF arrives.
  bool takeLine(const char*& p, const char* end);

  const size_t maxBody_;
  const bool bodyless_;
  State state_ = State::Head;
  std::string head_;
  int32_t status_ = 0;
  Framing framing_ = Framing::None;
  // The header fields that decide the framing, as parseHead collects them.
  bool chunked_ = false;   // chunked is the last transfer coding so far
  bool encoded_ = false;   // a transfer coding was named
  bool haveLength_ = false;
  uint64_t length_ = 0;
  uint64_t left_ = 0;  // bytes still to come: of the body (Length) or of the chunk (Chunked)
  Chunk chunk_ = Chunk::Size;
  std::string line_;
  std::string body_;
  bool truncated_ = false;
  bool closedEarly_ = false;
  std::string date_;
};

// The response the reader's end makes: the reply once it is Done (flagged when its body came
// cut short), otherwise why there is none.
void settleResponse(const HttpReplyReader& reader, HttpResponse* response);

}  // namespace orvela
