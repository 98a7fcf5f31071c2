// Runs one driver method: converts its host parameters, calls the operation of the driver
// and writes texts and the return value back.
#pragma once

#include "frame/host_api.h"

namespace orvela {

class AcquiringDriver;

// id is a row of the method table; params holds at least the row's parameter count.
void dispatchMethod(AcquiringDriver& driver, IMemoryManager* memory, long id, HostValue* result,
                    HostValue* params, long count);

}  // namespace orvela
