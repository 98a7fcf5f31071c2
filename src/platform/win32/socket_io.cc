#include "platform/win32/socket_io.h"

#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>

namespace orvela {

namespace {

// How often a wait looks at the caller's stop request.
constexpr uint64_t kSliceMs = 100;

// One name lookup on a thread of its own, so that the exchange can give up waiting for it.
// The lookup and its waiter each hold a reference; the last one frees it. The thread keeps
// the module loaded until it has ended, so that a host unloading the add-in meanwhile does not
// pull the code from under it.
struct Lookup {
  std::wstring name, service;
  ADDRINFOW hints = {};
  ADDRINFOW* found = nullptr;
  int error = 0;
  HANDLE done = nullptr;
  HMODULE module = nullptr;
  std::atomic<int> references{2};

  void release() {
    if (--references > 0) return;
    if (found) FreeAddrInfoW(found);
    if (done) CloseHandle(done);
    delete this;
  }
};

DWORD WINAPI lookUp(void* argument) {
  Lookup* lookup = static_cast<Lookup*>(argument);
  lookup->error =
      GetAddrInfoW(lookup->name.c_str(), lookup->service.c_str(), &lookup->hints, &lookup->found);
  SetEvent(lookup->done);
  const HMODULE module = lookup->module;
  lookup->release();
  FreeLibraryAndExitThread(module, 0);
}

// The addresses of the host; false with *failure when there are none (in time). An address
// given as such needs no lookup and is read at once.
bool resolve(const std::u16string& host, uint16_t port, const ExchangeTimer& timer,
             ADDRINFOW** found, Failure* failure) {
  ADDRINFOW hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::wstring name(host.begin(), host.end());
  const std::wstring service = std::to_wstring(port);
  hints.ai_flags = AI_NUMERICHOST;
  if (GetAddrInfoW(name.c_str(), service.c_str(), &hints, found) == 0) return true;
  hints.ai_flags = 0;

  Lookup* lookup = new Lookup;
  lookup->name = name;
  lookup->service = service;
  lookup->hints = hints;
  lookup->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  if (lookup->done &&
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<const wchar_t*>(&lookUp), &lookup->module)) {
    thread = CreateThread(nullptr, 0, lookUp, lookup, 0, nullptr);
    if (!thread) FreeLibrary(lookup->module);
  }
  if (!thread) {
    // No thread to spare: look up here, bounded only by the system's own resolver.
    lookup->references = 1;
    lookup->error = GetAddrInfoW(name.c_str(), service.c_str(), &hints, &lookup->found);
  } else {
    CloseHandle(thread);
    if (!timer.wait(lookup->done, failure)) {
      lookup->release();
      return false;
    }
  }
  const int error = lookup->error;
  *found = lookup->found;
  lookup->found = nullptr;
  lookup->release();
  if (error != 0) {
    failure->kind = Failure::System;
    failure->code = static_cast<uint32_t>(error);
    return false;
  }
  return true;
}

}  // namespace

ExchangeTimer::ExchangeTimer(uint32_t timeoutMs, const CancelCheck& cancelled)
    : end_(GetTickCount64() + timeoutMs), cancelled_(cancelled) {}

bool ExchangeTimer::over(Failure* failure) const {
  if (cancelled_ && cancelled_()) {
    failure->kind = Failure::Cancelled;
    return true;
  }
  if (GetTickCount64() >= end_) {
    failure->kind = Failure::TimedOut;
    return true;
  }
  return false;
}

bool ExchangeTimer::waitConnected(SOCKET socket, Failure* failure) const {
  while (!over(failure)) {
    const uint64_t slice = std::min<uint64_t>(end_ - GetTickCount64(), kSliceMs);
    fd_set done, failed;
    FD_ZERO(&done);
    FD_ZERO(&failed);
    FD_SET(socket, &done);
    FD_SET(socket, &failed);
    timeval pause = {0, static_cast<long>(slice * 1000)};
    const int count = select(0, nullptr, &done, &failed, &pause);
    if (count == SOCKET_ERROR) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(WSAGetLastError());
      return false;
    }
    if (FD_ISSET(socket, &failed)) {
      int error = 0;
      int size = sizeof error;
      getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(error ? error : WSAECONNREFUSED);
      return false;
    }
    if (count > 0) return true;
  }
  return false;
}

bool ExchangeTimer::wait(HANDLE event, Failure* failure) const {
  while (!over(failure)) {
    const uint64_t slice = std::min<uint64_t>(end_ - GetTickCount64(), kSliceMs);
    if (WaitForSingleObject(event, static_cast<DWORD>(slice)) == WAIT_OBJECT_0) return true;
  }
  return false;
}

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

Connection::~Connection() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  if (event_) CloseHandle(event_);
}

bool Connection::open(const std::u16string& host, uint16_t port, const ExchangeTimer& timer,
                      bool* resolved, Failure* failure) {
  event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event_) {
    failure->kind = Failure::System;
    failure->code = GetLastError();
    return false;
  }
  ADDRINFOW* found = nullptr;
  *resolved = resolve(host, port, timer, &found, failure);
  if (!*resolved) return false;
  for (ADDRINFOW* a = found; a && socket_ == INVALID_SOCKET; a = a->ai_next) {
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(WSAGetLastError());
      continue;
    }
    // The connect alone waits in select; the transfers after it are overlapped, on a
    // blocking socket, and wait for their own completion.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    bool connected = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
    if (!connected) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        connected = timer.waitConnected(s, failure);
      } else {
        failure->kind = Failure::System;
        failure->code = static_cast<uint32_t>(error);
      }
    }
    nonBlocking = 0;
    if (connected && ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
      socket_ = s;
    } else {
      closesocket(s);
      if (failure->kind != Failure::System) break;  // out of time, or stopped
    }
  }
  FreeAddrInfoW(found);
  return socket_ != INVALID_SOCKET;
}

bool Connection::transfer(bool receiving, char* data, size_t size, const ExchangeTimer& timer,
                          DWORD* count, Failure* failure) {
  if (timer.over(failure)) return false;
  WSAOVERLAPPED overlapped = {};
  overlapped.hEvent = event_;
  ResetEvent(event_);
  WSABUF buffer = {static_cast<ULONG>(size), data};
  DWORD flags = 0;
  const int result = receiving ? WSARecv(socket_, &buffer, 1, count, &flags, &overlapped, nullptr)
                               : WSASend(socket_, &buffer, 1, count, 0, &overlapped, nullptr);
  if (result != 0) {
    const int error = WSAGetLastError();
    if (error != WSA_IO_PENDING) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(error);
      return false;
    }
    if (!timer.wait(event_, failure)) {
      // The buffer must outlive the transfer: cancel it and wait for it to end.
      CancelIoEx(reinterpret_cast<HANDLE>(socket_), &overlapped);
      WSAGetOverlappedResult(socket_, &overlapped, count, TRUE, &flags);
      return false;
    }
    if (!WSAGetOverlappedResult(socket_, &overlapped, count, FALSE, &flags)) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(WSAGetLastError());
      return false;
    }
  }
  return true;
}

bool Connection::send(const char* data, size_t size, const ExchangeTimer& timer, Failure* failure) {
  while (size > 0) {
    DWORD sent = 0;
    const size_t piece = std::min<size_t>(size, 1 << 20);
    if (!transfer(false, const_cast<char*>(data), piece, timer, &sent, failure)) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

bool Connection::receive(std::string* out, const ExchangeTimer& timer, Failure* failure) {
  char chunk[16 * 1024];
  DWORD received = 0;
  if (!transfer(true, chunk, sizeof chunk, timer, &received, failure)) return false;
  out->append(chunk, received);
  return true;
}

}  // namespace orvela
