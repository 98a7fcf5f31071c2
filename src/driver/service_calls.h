// The calls by which the host identifies the driver and learns the reason of a failure.
#pragma once

#include <string>

namespace orvela {

class AcquiringDriver;

// The interface revision of the host's acquiring-terminal standard the driver follows.
constexpr int32_t kInterfaceRevision = 3004;

// The one-line description document: name, description, version, log state and folder.
std::u16string descriptionXml(const AcquiringDriver& driver);
// Logs the host's application information; always true, clears the last error.
bool setApplicationInformation(AcquiringDriver& driver, const std::u16string& text);

}  // namespace orvela
