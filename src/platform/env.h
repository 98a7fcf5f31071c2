// The one seam between the portable driver and the operating system.
//
// Everything the driver needs from the system (files, the data directory, the clock,
// sleeping, the shell, the HTTPS exchange with the terminal and the windows the cashier
// sees) goes through one Env. The build links exactly one system Env:
// Win32 on Windows, POSIX on Linux. Tests install their own Env (usually an EnvWrapper
// over the system one that replaces a few operations, such as a fake clock) and the
// whole driver follows it.
//
// Paths are UTF-16 and may use "/" as the separator; each implementation turns them into
// what its system expects. No operation throws; failure is reported by the result only.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/answer.h"
#include "platform/windows/wait_context.h"
#include "support/http.h"

namespace plat {
struct AboutContent;
}

namespace orvela {

// A calendar instant in local time; month 1 to 12.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// An exclusive lock on a file, held until the object is destroyed or the process ends.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

enum class LockResult {
  kLocked,  // the lock is ours
  kBusy,    // another holder has it: another process, or another lock of this one
  kFailed,  // the lock file cannot be opened or locked at all
};

// Conversions between LocalTime and the C library's calendar record, for the system Envs.
LocalTime fromCalendar(const struct tm& tm);
// The record mktime expects; daylight saving left to the system.
struct tm toCalendar(const LocalTime& local);

class Env {
 public:
  virtual ~Env() = default;

  // The driver's data directory, not yet created: the user's local application data
  // folder followed by "OrvelaPOS1C" (or the fallback the system side chooses).
  virtual std::u16string dataDirectory() = 0;
  // Creates the directory and every missing level; true when it exists afterwards.
  virtual bool ensureDirectory(const std::u16string& path) = 0;
  // Size in bytes, or -1 when the file's attributes cannot be read.
  virtual int64_t fileSize(const std::u16string& path) = 0;
  // Whole file into *out; false (and *out untouched) when it cannot be opened.
  virtual bool readFileBytes(const std::u16string& path, std::string* out) = 0;
  // Appends all bytes with one write on a file opened for append (created if missing),
  // so that lines of concurrent writers never interleave. With durable set, the bytes (and
  // the name of a file the call created) have reached the disk when it returns true, so
  // that a power cut cannot take them back.
  virtual bool appendFileBytes(const std::u16string& path, const std::string& bytes,
                               bool durable) = 0;
  // Replaces the file so that readers see the old or the new contents, never a mix, and
  // the new contents are on the disk when it returns true. The contents go first to a
  // temporary file beside it whose name no other writer uses (process and counter), so
  // that writers in several processes never spoil each other's file. The file is readable
  // by its owner only.
  virtual bool writeFileAtomic(const std::u16string& path, const std::string& bytes) = 0;
  // Takes an exclusive lock on the file (created if missing) without waiting.
  virtual LockResult tryLockFile(const std::u16string& path, std::unique_ptr<FileLock>* lock) = 0;
  virtual bool deleteFile(const std::u16string& path) = 0;
  // Moves a file onto a new name, replacing a file of that name.
  virtual bool replaceFile(const std::u16string& from, const std::u16string& to) = 0;
  // Asks the desktop to open the path (a folder in the file manager); result ignored.
  virtual void openWithShell(const std::u16string& path) = 0;

  // Seconds since 1970-01-01 00:00:00 UTC: the wall clock, for what is written down (journal,
  // log, dates of the terminal). Anyone may set it, forward or back, at any moment.
  virtual int64_t nowSeconds() = 0;
  // Milliseconds from an arbitrary start that only moves forward, whatever the wall clock
  // does: for every wait, deadline and time-out.
  virtual int64_t monotonicMs() = 0;
  // The instant in local time; false when the system cannot represent it.
  virtual bool localTime(int64_t seconds, LocalTime* out) = 0;
  // Seconds since 1970 of a local date and time (fields normalised as mktime does);
  // -1 when it cannot be represented.
  virtual int64_t makeLocalTime(const LocalTime& local) = 0;
  virtual void sleepMs(uint32_t milliseconds) = 0;

  // One HTTP exchange on a connection of its own, closed afterwards: connect (TLS when the
  // target is secure, the certificate not verified), send the verb, path and headers in
  // order, read status and body (at most kMaxReplyBody bytes; a larger one fails the
  // exchange). The time-out bounds the whole exchange, from the name lookup to the last byte;
  // a cancel check that turns true ends it within about 100 ms. The response tells whether
  // the request may have left (HttpResponse::mayHaveSent).
  // The response's pin is the hash of the server's public key once the handshake has shown
  // it. When the target has a pin and the server's key does not match it, the exchange fails
  // before any byte of the request is sent (the response's pin then shows the key seen).
  virtual HttpResponse sendRequest(const HttpTarget& target, const std::string& verb,
                                   const std::string& path, const std::string& body,
                                   const HttpHeaders& headers, uint32_t timeoutMs,
                                   const CancelCheck& cancelled) = 0;

  // Per-user protection of stored secrets (the terminal's tokens). The protected form is one
  // line of text starting with "protected:", which only the same user on the same machine
  // can turn back, and only with the context it was protected under (the name of the place
  // it is kept in): a value copied to another place does not open. Both return false when
  // they cannot do their work. *outdated is set when the value opened was in an earlier
  // protected form (which may carry no context), to be written again in the current.
  virtual bool protectSecret(const std::string& secret, const std::string& context,
                             std::string* protectedText) = 0;
  virtual bool unprotectSecret(const std::string& protectedText, const std::string& context,
                               std::string* secret, bool* outdated) = 0;
  // Called once every stored secret of an earlier form has been written again: deletes what
  // only those forms needed (on Linux the earlier key file in the data directory). True when
  // nothing of the kind is left.
  virtual bool retireEarlierSecrets() = 0;
  // The names of the entries of a directory (not "." and ".."), in no particular order;
  // false when it cannot be listed.
  virtual bool listDirectory(const std::u16string& path, std::vector<std::u16string>* names) = 0;

  // What the cashier sees: Win32 windows on Windows, GTK 3 windows on Linux. Where no
  // window can be shown (no display, no GTK 3) the job runs on the calling thread, a
  // question is answered No and a notice goes to the log.
  // Runs the job under an always-on-top wait window (or on the calling thread when show
  // is false or no window can be made); returns when the job has ended. An empty stop
  // confirmation means no stop button.
  virtual void runWithWaitWindow(bool show, const std::u16string& title,
                                 const std::u16string& message,
                                 const std::u16string& stopConfirmation,
                                 const plat::WaitJob& job) = 0;
  // A Yes/No question (No is the default); kNotAsked when no window could show it.
  virtual plat::Answer askYesNo(const std::u16string& text) = 0;
  // A notice with an OK button, with the warning or the information icon. True when the
  // cashier was shown it (and has closed it); false when no window could show it.
  virtual bool showNotice(const std::u16string& text, bool warning) = 0;
  // The modal about window; returns when it is closed.
  virtual void showAboutWindow(const plat::AboutContent& content) = 0;

  // The Env in force: the system one unless a test installed another.
  static Env& current();
  // The system Env of this build.
  static Env& system();
  // Installs an Env for the whole process (tests); nullptr restores the system one.
  // The caller keeps ownership and must outlive its installation.
  static void install(Env* env);
};

// Forwards every operation to another Env; tests derive from it and replace a few.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  std::u16string dataDirectory() override { return target_.dataDirectory(); }
  bool ensureDirectory(const std::u16string& p) override { return target_.ensureDirectory(p); }
  int64_t fileSize(const std::u16string& p) override { return target_.fileSize(p); }
  bool readFileBytes(const std::u16string& p, std::string* out) override {
    return target_.readFileBytes(p, out);
  }
  bool appendFileBytes(const std::u16string& p, const std::string& b, bool durable) override {
    return target_.appendFileBytes(p, b, durable);
  }
  bool writeFileAtomic(const std::u16string& p, const std::string& b) override {
    return target_.writeFileAtomic(p, b);
  }
  LockResult tryLockFile(const std::u16string& p, std::unique_ptr<FileLock>* lock) override {
    return target_.tryLockFile(p, lock);
  }
  bool deleteFile(const std::u16string& p) override { return target_.deleteFile(p); }
  bool replaceFile(const std::u16string& from, const std::u16string& to) override {
    return target_.replaceFile(from, to);
  }
  void openWithShell(const std::u16string& p) override { target_.openWithShell(p); }
  int64_t nowSeconds() override { return target_.nowSeconds(); }
  int64_t monotonicMs() override { return target_.monotonicMs(); }
  bool localTime(int64_t s, LocalTime* out) override { return target_.localTime(s, out); }
  int64_t makeLocalTime(const LocalTime& l) override { return target_.makeLocalTime(l); }
  void sleepMs(uint32_t ms) override { target_.sleepMs(ms); }
  HttpResponse sendRequest(const HttpTarget& t, const std::string& verb, const std::string& path,
                           const std::string& body, const HttpHeaders& headers, uint32_t timeoutMs,
                           const CancelCheck& cancelled) override {
    return target_.sendRequest(t, verb, path, body, headers, timeoutMs, cancelled);
  }
  bool protectSecret(const std::string& secret, const std::string& context,
                     std::string* protectedText) override {
    return target_.protectSecret(secret, context, protectedText);
  }
  bool unprotectSecret(const std::string& protectedText, const std::string& context,
                       std::string* secret, bool* outdated) override {
    return target_.unprotectSecret(protectedText, context, secret, outdated);
  }
  bool retireEarlierSecrets() override { return target_.retireEarlierSecrets(); }
  bool listDirectory(const std::u16string& path, std::vector<std::u16string>* names) override {
    return target_.listDirectory(path, names);
  }
  void runWithWaitWindow(bool show, const std::u16string& title, const std::u16string& message,
                         const std::u16string& stopConfirmation,
                         const plat::WaitJob& job) override {
    target_.runWithWaitWindow(show, title, message, stopConfirmation, job);
  }
  plat::Answer askYesNo(const std::u16string& text) override { return target_.askYesNo(text); }
  bool showNotice(const std::u16string& text, bool warning) override {
    return target_.showNotice(text, warning);
  }
  void showAboutWindow(const plat::AboutContent& content) override {
    target_.showAboutWindow(content);
  }

 private:
  Env& target_;
};

}  // namespace orvela
