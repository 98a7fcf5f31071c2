/*
 * Builds a client from the settings to look up the token record, whose terminal ID and pin
 * complete the configured address and port.
 */
#include "operations/terminal_of.h"

#include "terminal/terminal_client.h"
#include "terminal/tokens.h"

namespace orvela {

TerminalIdentity terminalOf(const DriverSettings& settings) {
  const TokenRecord registration = loadTokens(clientFor(settings));
  TerminalIdentity terminal;
  terminal.address = settings.address;
  terminal.port = settings.port;
  terminal.terminalId = registration.terminalId;
  terminal.pin = registration.pin;
  return terminal;
}

}  // namespace orvela
