// The add-in as the soak's power cuts need it: the system Env, except that an append the
// journal wants on the disk is only written, and the file's size is then noted in
// "durable.log" beside it. What lies past the noted size is what a power cut may take
// back (the way LevelDB's fault-injection Env drops unsynced data): the soak kills the host
// and cuts each file back to its last noted size, sometimes leaving zero bytes after it as
// a disk that kept the new size but not the data does. Replaced files need no note: they
// are on the disk, old or new, before the replacement returns.
//
// While a file "journal.fail" lies beside the journal, every append to the journal fails,
// as on a full disk or a failing one: the soak lays it down while the customer pays.
//
// Built as a library of its own for the soak only; the product never carries it.
#include "platform/env.h"
#include "support/text.h"

namespace orvela::test {
namespace {

constexpr uint32_t kFlushMs = 20;

class PowerCutEnv : public EnvWrapper {
 public:
  explicit PowerCutEnv(Env& target) : EnvWrapper(target) {}

  bool appendFileBytes(const std::u16string& path, const std::string& bytes,
                       bool durable) override {
    if (name(path) == u"journal.tsv" && target().fileSize(folder(path) + u"/journal.fail") >= 0) {
      return false;
    }
    const bool ok = target().appendFileBytes(path, bytes, false);
    if (ok && durable) {
      // The time a disk takes to flush: long enough for the soak's kills to land in it.
      target().sleepMs(kFlushMs);
      note(path);
    }
    return ok;
  }

 private:
  // Written before the caller hears that its bytes are durable; a kill in between leaves
  // them unnoted, as a power cut before the flush ended would leave them unwritten.
  void note(const std::u16string& path) {
    target().appendFileBytes(
        folder(path) + u"/durable.log",
        toUtf8(name(path)) + "\t" + std::to_string(target().fileSize(path)) + "\n", false);
  }

  static std::u16string name(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
  }
  static std::u16string folder(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? u"." : path.substr(0, slash);
  }
};

const bool installed = [] {
  Env::install(new PowerCutEnv(Env::system()));  // lives as long as the process
  return true;
}();

}  // namespace
}  // namespace orvela::test
