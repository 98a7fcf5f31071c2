// The driver's diagnostic log: one UTF-8 file per local day ("orvela_YYYYMMDD.log"),
// one line per event: "YYYY-MM-DD hh:mm:ss", two spaces, the text, CR LF.
//
// One object per process. Writing is best effort: a line that cannot be written is lost
// silently and the next write tries again. One lock serialises configure, directory and
// write, so lines from the host's thread and from background jobs never interleave.
#pragma once

#include <mutex>
#include <string>

namespace orvela {

class ExchangeLog {
 public:
  static ExchangeLog& instance();

  // Switches logging on or off and sets the directory; an empty directory selects the
  // default one (the data directory's "logs" folder), settled at this moment.
  void configure(bool enabled, const std::u16string& directory);
  // The directory lines go to; never empty.
  std::u16string directory();
  void write(const std::u16string& text);

 private:
  ExchangeLog() = default;

  std::mutex mutex_;
  bool enabled_ = true;
  std::u16string directory_;
};

// The default log directory: the data directory followed by "/logs".
std::u16string defaultLogDirectory();

}  // namespace orvela
