// The system Env on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/posix/curl_transport.h"
#include "platform/posix/secret_store.h"
#include "platform/temporary_name.h"
#include "platform/windows/posix/posix_windows.h"
#include "support/text.h"

namespace orvela {
namespace {

std::string nativePath(const std::u16string& path) { return toUtf8(path); }

// Writes everything, resuming after short writes and signals.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes a directory entry (a created or renamed file) durable.
void syncDirectoryOf(const std::string& file) {
  const std::string dir = file.substr(0, file.find_last_of('/') + 1);
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A name beside the target that no other writer uses: this process's id and a counter.
std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
}

// Temporary files of the target left by a writer that died between creating and renaming
// them: a few minutes old, and of no live process. Their names are never used again.
void removeStaleTemporaries(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    const uint32_t owner = temporaryOwner(toWide(entry->d_name), toWide(base));
    if (owner == 0) continue;
    // Signal 0 only asks whether the process is there: a live writer's file is its own.
    if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    const std::string path = dir + "/" + entry->d_name;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && staleTemporary(now - info.st_mtime)) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(listing);
}

class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid())) {
    if (pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  }
  return std::string();
}

// *fallback is set when the folder lies below the shared temporary directory.
std::string computeDataDirectory(bool* fallback) {
  *fallback = false;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/OrvelaPOS1C";
  std::string home = homeDirectory();
  if (!home.empty()) return home + "/.local/share/OrvelaPOS1C";
  // No home at all: a per-user folder below the temporary directory.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
  *fallback = true;
  return base + "/OrvelaPOS1C-" + std::to_string(getuid());
}

class PosixEnv : public Env {
 public:
  std::u16string dataDirectory() override {
    std::call_once(dataOnce_, [this] {
      bool fallback = false;
      const std::string dir = computeDataDirectory(&fallback);
      // Anyone may have made the name below /tmp first, to read or plant the driver's files:
      // such a folder is not used, and every file operation inside it fails.
      if (fallback && !claimPrivateFolder(dir)) refusedFolder_ = dir;
      data_ = toWide(dir);
    });
    return data_;
  }

  bool ensureDirectory(const std::u16string& path) override {
    std::string p = nativePath(path);
    if (refused(p)) return false;
    for (size_t i = 1; i <= p.size(); ++i) {
      if (i == p.size() || p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0700);
    }
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  int64_t fileSize(const std::u16string& path) override {
    struct stat st;
    if (refused(nativePath(path)) || ::stat(nativePath(path).c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  bool readFileBytes(const std::u16string& path, std::string* out) override {
    if (refused(nativePath(path))) return false;
    int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Read straight into a buffer of the file's size; the loop also takes what an
    // appender adds meanwhile. A read error is a failure, never a shortened file.
    struct stat st;
    size_t capacity = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    out->assign(capacity + 4096, '\0');
    size_t length = 0;
    bool ok = true;
    for (;;) {
      if (length == out->size()) out->resize(out->size() * 2);
      ssize_t n = ::read(fd, &(*out)[length], out->size() - length);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      length += static_cast<size_t>(n);
    }
    ::close(fd);
    out->resize(ok ? length : 0);
    return ok;
  }

  bool appendFileBytes(const std::u16string& path, const std::string& bytes,
                       bool durable) override {
    const std::string p = nativePath(path);
    if (refused(p)) return false;
    // Never through a link: one planted under a journal's or log's name would have the
    // driver append to whatever file it names.
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    const bool created = fd < 0 && errno == ENOENT;
    if (created) {
      fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) return false;
    // One write call: with O_APPEND the kernel places it whole at the end of the file.
    ssize_t n;
    do {
      n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    bool ok = n == static_cast<ssize_t>(bytes.size());
    if (ok && durable) ok = ::fdatasync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && durable && created) syncDirectoryOf(p);
    return ok;
  }

  bool writeFileAtomic(const std::u16string& path, const std::string& bytes) override {
    std::string target = nativePath(path);
    if (refused(target)) return false;
    removeStaleTemporaries(target);
    std::string temp = temporaryNameFor(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
      ::unlink(temp.c_str());  // the target stays as it was
      return false;
    }
    syncDirectoryOf(target);  // makes the rename itself durable
    return true;
  }

  LockResult tryLockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) override {
    if (refused(nativePath(path))) return LockResult::kFailed;
    int fd = ::open(nativePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LockResult::kFailed;
    // flock belongs to this open file: another lock of this process waits as another
    // process's does, and the lock goes with the descriptor when a holder dies.
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      return busy ? LockResult::kBusy : LockResult::kFailed;
    }
    lock->reset(new PosixFileLock(fd));
    return LockResult::kLocked;
  }

  bool deleteFile(const std::u16string& path) override {
    return ::unlink(nativePath(path).c_str()) == 0;
  }

  bool replaceFile(const std::u16string& from, const std::u16string& to) override {
    if (refused(nativePath(from)) || refused(nativePath(to))) return false;
    return ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
  }

  void openWithShell(const std::u16string& path) override {
    std::string p = nativePath(path);
    pid_t pid = ::fork();
    if (pid == 0) {
      // Detach from the host: the grandchild runs xdg-open, the child exits at once.
      if (::fork() == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          ::dup2(null, 0);
          ::dup2(null, 1);
          ::dup2(null, 2);
        }
        ::execlp("xdg-open", "xdg-open", p.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::_exit(0);
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }

  int64_t nowSeconds() override { return static_cast<int64_t>(::time(nullptr)); }

  int64_t monotonicMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  bool localTime(int64_t seconds, LocalTime* out) override {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (!::localtime_r(&t, &tm)) return false;
    *out = fromCalendar(tm);
    return true;
  }

  int64_t makeLocalTime(const LocalTime& l) override {
    struct tm tm = toCalendar(l);
    return static_cast<int64_t>(::mktime(&tm));
  }

  void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  HttpResponse sendRequest(const HttpTarget& target, const std::string& verb,
                           const std::string& path, const std::string& body,
                           const HttpHeaders& headers, uint32_t timeoutMs,
                           const CancelCheck& cancelled) override {
    return curlRequest(target, verb, path, body, headers, timeoutMs, cancelled);
  }

  bool protectSecret(const std::string& secret, const std::string& context,
                     std::string* protectedText) override {
    return protectWithUserKey(secretBinding(), secret, context, protectedText);
  }
  bool unprotectSecret(const std::string& protectedText, const std::string& context,
                       std::string* secret, bool* outdated) override {
    return unprotectWithUserKey(secretBinding(), protectedText, context, secret, outdated);
  }
  bool retireEarlierSecrets() override { return retireLegacyKey(secretBinding()); }

  bool listDirectory(const std::u16string& path, std::vector<std::u16string>* names) override {
    const std::string p = nativePath(path);
    if (refused(p)) return false;
    DIR* listing = ::opendir(p.c_str());
    if (listing == nullptr) return false;
    names->clear();
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(toWide(name));
    }
    ::closedir(listing);
    return true;
  }

  void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                         const std::u16string& stopConfirmation,
                         const plat::WaitJob& job) override {
    plat::posix::runWithWaitWindow(show, title, message, stopConfirmation, job);
  }
  plat::Answer askYesNo(const std::u16string& text) override {
    return plat::posix::askYesNo(text);
  }
  bool showNotice(const std::u16string& text, bool warning) override {
    return plat::posix::showNotice(text, warning);
  }
  void showAboutWindow(const plat::AboutContent& content) override {
    plat::posix::showAboutWindow(content);
  }

 private:
  const SecretBinding& secretBinding() {
    std::call_once(bindingOnce_, [this] { binding_ = systemBinding(nativePath(dataDirectory())); });
    return binding_;
  }

  // True for the refused fallback folder and everything below it.
  bool refused(const std::string& path) {
    dataDirectory();  // settles refusedFolder_
    const std::string& dir = refusedFolder_;
    return !dir.empty() && path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
  }

  std::once_flag dataOnce_;
  std::u16string data_;
  std::string refusedFolder_;
  std::once_flag bindingOnce_;
  SecretBinding binding_;
};

}  // namespace

Env& Env::system() {
  static PosixEnv* env = new PosixEnv;  // lives until the process ends
  return *env;
}

}  // namespace orvela
