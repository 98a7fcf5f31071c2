/*
 * Finds the embedded asset whose path equals the request path exactly and builds the reply: the
 * file with restrictive browser headers for GET, a JSON 405 for other methods, nullopt when no
 * path matches.
 */
#include "web_page.h"

#include "reply.h"
#include "web_assets.h"

namespace orvela::sim {

std::optional<HttpResponse> servePage(const HttpRequest& request) {
  for (size_t i = 0; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    if (request.path != asset.path) continue;
    if (request.method != "GET") {
      return jsonResponse(405, {{"ok", false}, {"error", "method not allowed"}});
    }
    HttpResponse response;
    response.contentType = asset.contentType;
    // The explicit size keeps zero bytes inside an asset from ending the body early.
    response.body.assign(reinterpret_cast<const char*>(asset.data), asset.size);
    response.headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
         "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"}};
    return response;
  }
  return std::nullopt;
}

}  // namespace orvela::sim
