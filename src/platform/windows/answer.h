// What became of a Yes/No question to the cashier: an answer, or none because no window
// could show it (no display, no desktop), which is not the same as No.
#pragma once

namespace plat {

enum class Answer { kNo, kYes, kNotAsked };

}  // namespace plat
