// The driver's message boxes kept off the screen, so that a verb can print what they would
// have said: the driver then hands the text back as the method's result.
#pragma once

namespace host {

// Call before the add-in shows anything; `library` is the loaded add-in's handle. True when
// no box can appear any more.
bool withoutMessageBoxes(void* library);

}  // namespace host
