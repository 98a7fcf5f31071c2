#include "platform/windows/gtk/gtk_api.h"

#include <dlfcn.h>

#include <cstdlib>

namespace plat::gtk {

namespace {

constexpr char kGtk3[] = "libgtk-3.so.0";
// The other major versions a host may have loaded; one process holds one toolkit.
constexpr const char* kOtherToolkits[] = {"libgtk-x11-2.0.so.0", "libgtk-4.so.1"};

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

bool otherToolkitLoaded() {
  for (const char* name : kOtherToolkits) {
    if (void* loaded = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
      dlclose(loaded);  // only the reference this check took
      return true;
    }
  }
  return false;
}

bool lookUp(void* library, Api& api) {
  bool all = true;
#define ORVELA_GTK_LOOK_UP(result, name, parameters)                        \
  api.name = reinterpret_cast<result(*) parameters>(dlsym(library, #name)); \
  all = all && api.name != nullptr;
  ORVELA_GTK_FUNCTIONS(ORVELA_GTK_LOOK_UP)
#undef ORVELA_GTK_LOOK_UP
  return all;
}

const Api* load() {
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return nullptr;
  if (otherToolkitLoaded()) return nullptr;
  void* library = dlopen(kGtk3, RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static Api api;
  if (!lookUp(library, api) || api.gtk_get_major_version() != 3) {
    dlclose(library);
    return nullptr;
  }
  // A GTK host has opened its display already. Otherwise this process is not a GTK program
  // and its locale is its own: GTK would set it from the environment, changing how the host
  // reads and writes numbers.
  if (!api.gdk_display_get_default()) {
    api.gtk_disable_setlocale();
    // A failed start stays loaded: it may have registered its types already.
    if (!api.gtk_init_check(nullptr, nullptr)) return nullptr;
  }
  return &api;
}

}  // namespace

const Api* toolkit() {
  static const Api* const loaded = load();
  if (!loaded) return nullptr;
  GMainContext* context = loaded->g_main_context_default();
  if (!loaded->g_main_context_acquire(context)) return nullptr;
  loaded->g_main_context_release(context);
  return loaded;
}

}  // namespace plat::gtk
