// The terminal a device's settings lead to, as the journal names it: the address and port
// from the settings, the terminal ID and the pinned key from the registration kept for
// them.
#pragma once

#include "core/settings.h"
#include "journal/terminal_identity.h"

namespace orvela {

TerminalIdentity terminalOf(const DriverSettings& settings);

}  // namespace orvela
