#include "platform/http_wire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/text.h"

namespace orvela {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxChunkLine = 4 * 1024;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFolded(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
    --end;
  return text.substr(begin, end - begin);
}

// A decimal count without sign or blanks; false for anything else or one too large to matter.
bool parseCount(const std::string& text, uint64_t* count) {
  if (text.empty() || text.size() > 18) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *count = n;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A host as the "Host" header names it: an IPv6 literal in brackets.
std::string hostHeader(const std::u16string& host, uint16_t port) {
  std::string name = toUtf8(host);
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  return name + ":" + std::to_string(port);
}

}  // namespace

std::string requestHead(const std::string& verb, const std::u16string& host, uint16_t port,
                        const std::string& path, const HttpHeaders& headers, size_t bodySize) {
  std::string head = verb + " " + path + " HTTP/1.1\r\nHost: " + hostHeader(host, port) +
                     "\r\nUser-Agent: " + kUserAgent + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (bodySize > 0) head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

HttpReplyReader::HttpReplyReader(size_t maxBody, bool bodyless)
    : maxBody_(maxBody), bodyless_(bodyless) {}

HttpReplyReader::State HttpReplyReader::feed(const char* data, size_t size) {
  const char* p = data;
  const char* end = data + size;
  while (p != end && (state_ == State::Head || state_ == State::Body)) {
    if (state_ == State::Head) {
      takeHead(p, end);
    } else {
      takeBody(p, end);
    }
  }
  return state_;
}

HttpReplyReader::State HttpReplyReader::close(bool announced) {
  if (state_ == State::Head) {
    closedEarly_ = true;
    state_ = State::Invalid;
  } else if (state_ == State::Body) {
    // A body framed by the close is whole only when the close was announced: a bare end of
    // the connection may as well have cut it off.
    truncated_ = framing_ != Framing::UntilClose || !announced;
    state_ = State::Done;
  }
  return state_;
}

void HttpReplyReader::takeHead(const char*& p, const char* end) {
  // The head ends with an empty line; a bare LF ends a line as well as CR LF does.
  const size_t before = head_.size();
  const size_t room = kMaxHead - before;
  const size_t count = std::min<size_t>(static_cast<size_t>(end - p), room);
  head_.append(p, count);
  const size_t from = before >= 3 ? before - 3 : 0;
  size_t headEnd = std::string::npos;
  for (size_t i = head_.find('\n', from); i != std::string::npos; i = head_.find('\n', i + 1)) {
    if (i + 1 < head_.size() && head_[i + 1] == '\n') {
      headEnd = i + 2;
      break;
    }
    if (i + 2 < head_.size() && head_[i + 1] == '\r' && head_[i + 2] == '\n') {
      headEnd = i + 3;
      break;
    }
  }
  if (headEnd == std::string::npos) {
    p += count;
    if (head_.size() >= kMaxHead) state_ = State::Invalid;
    return;
  }
  // What followed the head in this piece is the body's, or the next head's after a 1xx.
  p += headEnd - before;
  const std::string head = head_.substr(0, headEnd);
  head_.clear();
  if (!parseHead(head)) {
    state_ = State::Invalid;
    return;
  }
  if (status_ >= 100 && status_ < 200) {
    if (status_ == 101) state_ = State::Invalid;  // no protocol change was asked for
    return;                                       // an interim reply: the real one follows
  }
  if (framing_ == Framing::None || (framing_ == Framing::Length && left_ == 0)) {
    state_ = State::Done;
  } else if (framing_ == Framing::Length && left_ > maxBody_) {
    state_ = State::TooLarge;
  } else {
    state_ = State::Body;
  }
}

bool HttpReplyReader::parseHead(const std::string& head) {
  size_t lineEnd = head.find('\n');
  const std::string statusLine = trimmed(head.substr(0, lineEnd));
  // "HTTP/1.x NNN" and, usually, a reason.
  if (statusLine.size() < 12 || statusLine.compare(0, 7, "HTTP/1.") != 0 || statusLine[8] != ' ' ||
      (statusLine.size() > 12 && statusLine[12] != ' ')) {
    return false;
  }
  int32_t status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (statusLine[i] < '0' || statusLine[i] > '9') return false;
    status = status * 10 + (statusLine[i] - '0');
  }
  if (status < 100 || status > 599) return false;
  status_ = status;

  // Each head (an interim one, then the reply's own) is framed by its own fields.
  chunked_ = encoded_ = haveLength_ = false;
  length_ = 0;
  std::string name, value;
  bool pending = false;  // name and value hold a field not taken yet
  while (lineEnd != std::string::npos && lineEnd + 1 < head.size()) {
    const size_t start = lineEnd + 1;
    lineEnd = head.find('\n', start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? lineEnd : lineEnd - start);
    if (line.empty() || line == "\r") break;  // the blank line that ends the head
    if (line[0] == ' ' || line[0] == '\t') {
      // A folded line continues the field before it, one space in place of the fold; before
      // the first field it is passed over unread.
      if (pending) value += " " + trimmed(line);
      continue;
    }
    if (pending && !takeField(name, trimmed(value))) return false;
    pending = false;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    name = line.substr(0, colon);
    value = trimmed(line.substr(colon + 1));
    pending = true;
  }
  if (pending && !takeField(name, trimmed(value))) return false;

  if (bodyless_ || status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200)) {
    framing_ = Framing::None;
  } else if (encoded_) {
    // Chunked only when chunked is the last coding applied; otherwise the close ends it.
    framing_ = chunked_ ? Framing::Chunked : Framing::UntilClose;
    chunk_ = Chunk::Size;
  } else if (haveLength_) {
    framing_ = Framing::Length;
    left_ = length_;
  } else {
    framing_ = Framing::UntilClose;
  }
  return true;
}

bool HttpReplyReader::takeField(const std::string& name, const std::string& value) {
  if (equalsFolded(name, "transfer-encoding")) {
    // A list, also over several fields; empty elements count for nothing.
    size_t from = 0;
    while (from <= value.size()) {
      const size_t comma = std::min(value.find(',', from), value.size());
      std::string coding = trimmed(value.substr(from, comma - from));
      coding = trimmed(coding.substr(0, coding.find(';')));
      std::transform(coding.begin(), coding.end(), coding.begin(), lower);
      from = comma + 1;
      if (coding.empty()) continue;
      // Chunked may be applied once, and only as the last coding.
      if (coding == "chunked" && chunked_) return false;
      encoded_ = true;
      chunked_ = coding == "chunked";
    }
  } else if (equalsFolded(name, "date")) {
    date_ = value.substr(0, 64);
  } else if (equalsFolded(name, "content-length")) {
    uint64_t n = 0;
    if (!parseCount(value, &n) || (haveLength_ && n != length_)) return false;
    haveLength_ = true;
    length_ = n;
  }
  return true;
}

void HttpReplyReader::takeBody(const char*& p, const char* end) {
  if (framing_ == Framing::Chunked) {
    takeChunked(p, end);
    return;
  }
  // Framed by its length, or by the close (then all that comes is body).
  size_t count = static_cast<size_t>(end - p);
  if (framing_ == Framing::Length) count = static_cast<size_t>(std::min<uint64_t>(count, left_));
  if (!appendBody(p, count)) return;
  p += count;
  if (framing_ == Framing::Length) {
    left_ -= count;
    if (left_ == 0) state_ = State::Done;
  }
}

void HttpReplyReader::takeChunked(const char*& p, const char* end) {
  switch (chunk_) {
    case Chunk::Size: {
      if (!takeLine(p, end)) return;
      const std::string size = trimmed(line_.substr(0, line_.find(';')));
      line_.clear();
      if (size.empty()) {
        state_ = State::Invalid;
        return;
      }
      // Any number of leading zeros; a size past 64 bits is too large for any body.
      uint64_t n = 0;
      bool overflow = false;
      for (char c : size) {
        const int digit = hexValue(c);
        if (digit < 0) {
          state_ = State::Invalid;
          return;
        }
        overflow = overflow || n > (UINT64_MAX >> 4);
        n = (n << 4) | static_cast<uint64_t>(digit);
      }
      if (overflow) {
        state_ = State::TooLarge;
      } else if (n == 0) {
        chunk_ = Chunk::Trailer;
      } else if (body_.size() + n > maxBody_) {
        state_ = State::TooLarge;
      } else {
        left_ = n;
        chunk_ = Chunk::Data;
      }
      return;
    }
    case Chunk::Data: {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(end - p, left_));
      if (!appendBody(p, count)) return;
      p += count;
      left_ -= count;
      if (left_ == 0) chunk_ = Chunk::DataEnd;
      return;
    }
    case Chunk::DataEnd: {
      if (!takeLine(p, end)) return;
      const bool empty = trimmed(line_).empty();
      line_.clear();
      if (!empty) {
        state_ = State::Invalid;
        return;
      }
      chunk_ = Chunk::Size;
      return;
    }
    case Chunk::Trailer: {
      if (!takeLine(p, end)) return;
      const bool empty = trimmed(line_).empty();
      line_.clear();
      if (empty) state_ = State::Done;
      return;
    }
  }
}

bool HttpReplyReader::takeLine(const char*& p, const char* end) {
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  const char* stop = lf ? lf : end;
  if (line_.size() + static_cast<size_t>(stop - p) > kMaxChunkLine) {
    state_ = State::Invalid;
    p = end;
    return false;
  }
  line_.append(p, stop);
  p = lf ? lf + 1 : end;
  return lf != nullptr;
}

bool HttpReplyReader::appendBody(const char* data, size_t size) {
  if (body_.size() + size > maxBody_) {
    state_ = State::TooLarge;
    return false;
  }
  body_.append(data, size);
  return true;
}

void settleResponse(const HttpReplyReader& reader, HttpResponse* response) {
  response->body.clear();
  switch (reader.state()) {
    case HttpReplyReader::State::Done:
      response->ok = true;
      response->status = reader.status();
      response->body = reader.body();
      response->truncated = reader.truncated();
      response->date = reader.date();
      response->error.clear();
      return;
    case HttpReplyReader::State::TooLarge:
      response->ok = false;
      response->error = kTextReplyTooLarge;
      response->tooLarge = true;
      response->status = reader.status();
      return;
    default:
      response->ok = false;
      response->status = 0;
      response->error = reader.closedEarly() ? kTextConnectionBroken : kTextNotHttp;
      return;
  }
}

}  // namespace orvela
