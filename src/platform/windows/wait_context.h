// What a background job sees of the wait window: it hands over status texts and asks
// whether the cashier has asked to stop waiting. Both are callable from the job's thread.
#pragma once

#include <functional>
#include <string>

namespace plat {

class WaitContext {
 public:
  virtual ~WaitContext() = default;
  // Makes the text the window's status text (line feeds break lines).
  virtual void setText(const std::u16string& text) = 0;
  // True once the cashier has confirmed that waiting should stop.
  virtual bool isCancelled() = 0;
};

// A job run under the wait window; it passes results out through what it captures.
using WaitJob = std::function<void(WaitContext&)>;

}  // namespace plat
