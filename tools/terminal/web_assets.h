// The files of the simulator's page (web/), built into the program by web/embed.cmake.
#pragma once

#include <cstddef>

namespace orvela::sim {

struct WebAsset {
  const char* path;  // served under this path of the control port
  const char* contentType;
  const unsigned char* data;
  size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace orvela::sim
