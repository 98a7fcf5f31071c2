// The system Env on Windows.
#include <windows.h>
// after windows.h, which they build on
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/temporary_name.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/tls_transport.h"
#include "platform/windows/win32/native_windows.h"

namespace orvela {
namespace {

std::wstring nativePath(const std::u16string& path) {
  std::wstring p(path.begin(), path.end());
  for (wchar_t& c : p) {
    if (c == L'/') c = L'\\';
  }
  return p;
}

std::u16string fromNative(const wchar_t* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool writeWhole(HANDLE file, const std::string& bytes) {
  // One request for the whole buffer; a short write counts as failure.
  if (bytes.size() > MAXDWORD) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return ok && written == bytes.size();
}

// A name beside the target that no other writer uses: this process's id and a counter.
std::wstring temporaryNameFor(const std::wstring& target) {
  static std::atomic<unsigned> counter{0};
  return target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
         std::to_wstring(++counter) + L".tmp";
}

// Temporary files of the target left by a writer that died between creating and renaming
// them: a few minutes old, and of no live process. Their names are never used again.
void removeStaleTemporaries(const std::wstring& target) {
  constexpr ULONGLONG kTicksPerSecond = 10000000;  // FILETIME counts 100 ns
  const size_t slash = target.find_last_of(L'\\');
  const std::wstring dir = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((target + L".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  const ULONGLONG now = (ULONGLONG{nowTime.dwHighDateTime} << 32) | nowTime.dwLowDateTime;
  const std::wstring base = target.substr(slash == std::wstring::npos ? 0 : slash + 1);
  do {
    const std::wstring name = found.cFileName;
    const DWORD owner = temporaryOwner(fromNative(name.c_str()), fromNative(base.c_str()));
    if (owner == 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    if (process != nullptr) {
      DWORD code = 0;
      const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
      CloseHandle(process);
      if (running) continue;  // a live writer's file is its own
    } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // there, but not to be asked: taken as live
    }
    const ULONGLONG written = (ULONGLONG{found.ftLastWriteTime.dwHighDateTime} << 32) |
                              found.ftLastWriteTime.dwLowDateTime;
    if (now > written && staleTemporary(static_cast<int64_t>((now - written) / kTicksPerSecond))) {
      DeleteFileW((dir + name).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Moves the file onto the target. While another writer replaces the same target, or deletes
// it, the system refuses the move for a moment: it is tried again for up to about a second.
bool replaceWith(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 100)
      return false;
    Sleep(attempt < 10 ? 1 : 10);
  }
}

class Win32FileLock : public FileLock {
 public:
  explicit Win32FileLock(HANDLE file) : file_(file) {}
  ~Win32FileLock() override { CloseHandle(file_); }  // closing releases the lock

 private:
  HANDLE file_;
};

class Win32Env : public Env {
 public:
  std::u16string dataDirectory() override {
    std::call_once(dataOnce_, [this] {
      PWSTR folder = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) {
        data_ = fromNative(folder) + u"\\OrvelaPOS1C";
        CoTaskMemFree(folder);
      } else {
        if (folder) CoTaskMemFree(folder);
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        data_ = fromNative(temp) + u"OrvelaPOS1C";
      }
    });
    return data_;
  }

  bool ensureDirectory(const std::u16string& path) override {
    std::wstring p = nativePath(path);
    // From position 3 on, so that a drive prefix such as C:\ is not created.
    for (size_t i = 3; i <= p.size(); ++i) {
      if (i == p.size() || p[i] == L'\\') CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
    }
    DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  int64_t fileSize(const std::u16string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(nativePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  bool readFileBytes(const std::u16string& path, std::string* out) override {
    HANDLE file = CreateFileW(nativePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Read straight into a buffer of the file's size; the loop also takes what an
    // appender adds meanwhile. A read error is a failure, never a shortened file.
    LARGE_INTEGER size{};
    size_t capacity =
        GetFileSizeEx(file, &size) && size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
    out->assign(capacity + 4096, '\0');
    size_t length = 0;
    bool ok = true;
    for (;;) {
      if (length == out->size()) out->resize(out->size() * 2);
      const DWORD want = static_cast<DWORD>(std::min<size_t>(out->size() - length, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(file, &(*out)[length], want, &got, nullptr)) ok = false;
      if (!ok || got == 0) break;
      length += got;
    }
    CloseHandle(file);
    out->resize(ok ? length : 0);
    return ok;
  }

  bool appendFileBytes(const std::u16string& path, const std::string& bytes,
                       bool durable) override {
    // FILE_APPEND_DATA places each write at the current end of file; the lock on a byte no
    // file reaches keeps appenders of other processes from interleaving where the system
    // does not make such writes atomic by itself (Wine). Without the lock, write anyway.
    HANDLE file = CreateFileW(nativePath(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                              kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED region = {};
    region.Offset = 0xFFFFFFFE;
    region.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != 0;
    bool ok = writeWhole(file, bytes);
    if (ok && durable) ok = FlushFileBuffers(file) != 0;
    if (locked) UnlockFileEx(file, 0, 1, 0, &region);
    CloseHandle(file);
    return ok;
  }

  bool writeFileAtomic(const std::u16string& path, const std::string& bytes) override {
    std::wstring target = nativePath(path);
    removeStaleTemporaries(target);
    std::wstring temp = temporaryNameFor(target);
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = writeWhole(file, bytes) && FlushFileBuffers(file);
    CloseHandle(file);
    if (ok) ok = replaceWith(temp, target);
    if (!ok) DeleteFileW(temp.c_str());  // the target keeps its old contents
    return ok;
  }

  LockResult tryLockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) override {
    HANDLE file = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LockResult::kFailed;
    // The lock belongs to this handle: another lock of this process waits as another
    // process's does, and the system drops it with the handle when a holder dies.
    OVERLAPPED region = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) {
      const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
      CloseHandle(file);
      return busy ? LockResult::kBusy : LockResult::kFailed;
    }
    lock->reset(new Win32FileLock(file));
    return LockResult::kLocked;
  }

  bool deleteFile(const std::u16string& path) override {
    return DeleteFileW(nativePath(path).c_str()) != 0;
  }

  bool replaceFile(const std::u16string& from, const std::u16string& to) override {
    return MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
  }

  void openWithShell(const std::u16string& path) override {
    ShellExecuteW(nullptr, L"open", nativePath(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  int64_t nowSeconds() override { return static_cast<int64_t>(_time64(nullptr)); }

  int64_t monotonicMs() override { return static_cast<int64_t>(GetTickCount64()); }

  bool localTime(int64_t seconds, LocalTime* out) override {
    __time64_t t = seconds;
    struct tm tm;
    if (_localtime64_s(&tm, &t) != 0) return false;
    *out = fromCalendar(tm);
    return true;
  }

  int64_t makeLocalTime(const LocalTime& l) override {
    struct tm tm = toCalendar(l);
    return static_cast<int64_t>(_mktime64(&tm));
  }

  void sleepMs(uint32_t ms) override { Sleep(ms); }

  HttpResponse sendRequest(const HttpTarget& target, const std::string& verb,
                           const std::string& path, const std::string& body,
                           const HttpHeaders& headers, uint32_t timeoutMs,
                           const CancelCheck& cancelled) override {
    return tlsRequest(target, verb, path, body, headers, timeoutMs, cancelled);
  }

  bool protectSecret(const std::string& secret, const std::string& context,
                     std::string* protectedText) override {
    return protectWithDpapi(secret, context, protectedText);
  }
  bool unprotectSecret(const std::string& protectedText, const std::string& context,
                       std::string* secret, bool* outdated) override {
    return unprotectWithDpapi(protectedText, context, secret, outdated);
  }
  // DPAPI's earlier form needs nothing kept beside it.
  bool retireEarlierSecrets() override { return true; }

  bool listDirectory(const std::u16string& path, std::vector<std::u16string>* names) override {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW((nativePath(path) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    names->clear();
    do {
      const std::u16string name = fromNative(entry.cFileName);
      if (name != u"." && name != u"..") names->push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return true;
  }

  void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                         const std::u16string& stopConfirmation,
                         const plat::WaitJob& job) override {
    plat::win32::runWithWaitWindow(show, title, message, stopConfirmation, job);
  }
  plat::Answer askYesNo(const std::u16string& text) override {
    return plat::win32::askYesNo(text);
  }
  bool showNotice(const std::u16string& text, bool warning) override {
    return plat::win32::showNotice(text, warning);
  }
  void showAboutWindow(const plat::AboutContent& content) override {
    plat::win32::showAboutWindow(content);
  }

 private:
  std::once_flag dataOnce_;
  std::u16string data_;
};

}  // namespace

Env& Env::system() {
  static Win32Env* env = new Win32Env;  // lives until the process ends
  return *env;
}

}  // namespace orvela
