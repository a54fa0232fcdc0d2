#include "binding.h"

#include <dlfcn.h>

#include <cstdio>

namespace supply {

namespace {

// Looks one name up; dlerror() is cleared first so that its text afterwards
// belongs to this lookup.
template <typename Entry>
bool BindOne(void* handle, const char* name, Entry& entry) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) return false;
  // The pointer type comes from the field passed in and is not checked against the library, so
  // name and field must match.
  entry = reinterpret_cast<Entry>(symbol);
  return true;
}

}  // namespace

int BindLinkExports(void* handle, LinkApi& api) {
  // Filled aside, so a failure halfway never leaves the caller with a mix of old and new pointers.
  LinkApi bound;
  const char* const* name = kLinkExportNames;
  // Table order; && stops at the first missing name.
  const bool all = BindOne(handle, name[0], bound.OpenPort) &&
                   BindOne(handle, name[1], bound.ReadPort) &&
                   BindOne(handle, name[2], bound.WritePort) &&
                   BindOne(handle, name[3], bound.ClosePort) &&
                   BindOne(handle, name[4], bound.Reset) &&
                   BindOne(handle, name[5], bound.GetVersion) &&
                   BindOne(handle, name[6], bound.SetWD) &&
                   BindOne(handle, name[7], bound.GetFaultFlags) &&
                   BindOne(handle, name[8], bound.GetStatusFlags) &&
                   BindOne(handle, name[9], bound.GetAlarm) &&
                   BindOne(handle, name[10], bound.GetErrorString) &&
                   BindOne(handle, name[11], bound.GetVoltage) &&
                   BindOne(handle, name[12], bound.GetCurrent) &&
                   BindOne(handle, name[13], bound.GetTempearture) &&
                   BindOne(handle, name[14], bound.SetValue) &&
                   BindOne(handle, name[15], bound.GetEEPROM) &&
                   BindOne(handle, name[16], bound.SetEEPROM);
  if (!all) return -1;
  api = bound;
  return 0;
}

int LoadLinkLibrary(const std::string& folder, LinkApi& api, std::string* error_text) {
  char path[kLinkPathBufferSize];
  const int length =
      std::snprintf(path, sizeof path, "%s/%s", folder.c_str(), kLinkLibraryName);
  // snprintf returns the length without the terminator: 255 fits, 256 would be cut.
  if (length < 0 || length >= kLinkPathBufferSize) {
    if (error_text) *error_text = "library path too long: " + folder + "/" + kLinkLibraryName;
    return kLinkNotLoadable;
  }

  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error_text) {
      const char* why = dlerror();
      *error_text = why ? why : path;
    }
    return kLinkNotLoadable;
  }

  if (BindLinkExports(handle, api) != 0) {
    if (error_text) {
      // Read before dlclose, which may replace the message.
      const char* why = dlerror();
      *error_text = why ? why : "missing export";
    }
    dlclose(handle);
    return kLinkExportMissing;
  }
  return kLinkLoaded;
}

std::string LinkErrorMessage(int code) {
  char text[32];
  // At most 15 characters, 8 hex digits and the terminator: 24 of 32.
  std::snprintf(text, sizeof text, "DLL Open error %x", static_cast<unsigned>(code));
  return text;
}

}  // namespace supply
