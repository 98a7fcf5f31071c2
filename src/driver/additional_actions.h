// The settings form's own buttons: about, register, check the connection, check unfinished
// operations, reset the registration, open the log folder.
#pragma once

#include <string>

namespace orvela {

class AcquiringDriver;

// The fixed list of actions for the host's form.
std::u16string additionalActionsXml();
// Runs the action of that name (any case); false with the last error when it failed.
bool doAdditionalAction(AcquiringDriver& driver, const std::u16string& action);

}  // namespace orvela
