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

bool ExchangeTimer::wait(SOCKET socket, bool forWrite, bool connecting, Failure* failure) const {
  while (!over(failure)) {
    const uint64_t slice = std::min<uint64_t>(end_ - GetTickCount64(), kSliceMs);
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval pause = {0, static_cast<long>(slice * 1000)};
    const int count = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr,
                             connecting ? &failed : nullptr, &pause);
    if (count == SOCKET_ERROR) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(WSAGetLastError());
      return false;
    }
    if (connecting && FD_ISSET(socket, &failed)) {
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

WinsockUse::WinsockUse() {
  WSADATA data;
  ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockUse::~WinsockUse() {
  if (ok_) WSACleanup();
}

Socket::~Socket() { reset(INVALID_SOCKET); }

void Socket::reset(SOCKET fd) {
  if (fd_ != INVALID_SOCKET) closesocket(fd_);
  fd_ = fd;
}

SOCKET Socket::release() {
  const SOCKET fd = fd_;
  fd_ = INVALID_SOCKET;
  return fd;
}

bool connectSocket(const std::u16string& host, uint16_t port, const ExchangeTimer& timer,
                   Socket* socket, bool* resolved, Failure* failure) {
  ADDRINFOW* found = nullptr;
  *resolved = resolve(host, port, timer, &found, failure);
  if (!*resolved) return false;
  bool connected = false;
  for (ADDRINFOW* a = found; a && !connected; a = a->ai_next) {
    Socket s;
    s.reset(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (s.get() == INVALID_SOCKET) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(WSAGetLastError());
      continue;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    if (connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        failure->kind = Failure::System;
        failure->code = static_cast<uint32_t>(error);
        continue;
      }
      if (!timer.wait(s.get(), true, true, failure)) {
        if (failure->kind != Failure::System) break;  // out of time, or stopped
        continue;
      }
    }
    socket->reset(s.release());
    connected = true;
  }
  FreeAddrInfoW(found);
  return connected;
}

bool sendAll(SOCKET socket, const char* data, size_t size, const ExchangeTimer& timer,
             Failure* failure) {
  while (size > 0) {
    if (timer.over(failure)) return false;
    const int n = send(socket, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(error);
      return false;
    }
    if (!timer.wait(socket, true, false, failure)) return false;
  }
  return true;
}

bool receiveSome(SOCKET socket, std::string* out, const ExchangeTimer& timer, Failure* failure) {
  char chunk[16 * 1024];
  for (;;) {
    if (timer.over(failure)) return false;
    const int n = recv(socket, chunk, sizeof chunk, 0);
    if (n >= 0) {
      out->append(chunk, static_cast<size_t>(n));
      return true;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      failure->kind = Failure::System;
      failure->code = static_cast<uint32_t>(error);
      return false;
    }
    if (!timer.wait(socket, false, false, failure)) return false;
  }
}

}  // namespace orvela
