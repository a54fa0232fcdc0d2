// Loading the device link library at run time and binding its exports.
//
// The program takes libm7401.so from its own folder and looks up the
// seventeen exports by name; nothing links the two at build time. A library
// that cannot be loaded, or that lacks any one export (also one the panel
// never calls), is refused and the program ends with "DLL Open error %x".
#pragma once

#include <string>

#include "link_api.h"

namespace supply {

// Results of LoadLinkLibrary.
inline constexpr int kLinkLoaded = 0;
inline constexpr int kLinkNotLoadable = 16;   // shown as "DLL Open error 10"
inline constexpr int kLinkExportMissing = 32; // shown as "DLL Open error 20"

// The library's file name and the buffer its full path is built in.
inline constexpr const char* kLinkLibraryName = "libm7401.so";
inline constexpr int kLinkPathBufferSize = 256;

// Loads "<folder>/libm7401.so" (RTLD_NOW | RTLD_LOCAL) and binds its exports
// into `api` (an empty folder is the root folder). Returns kLinkLoaded, kLinkNotLoadable
// (also when the path would not fit its 256-character buffer; it is refused
// rather than shortened) or kLinkExportMissing (the library is released
// again). On failure `error_text`, when given, receives the loader's message
// for the program to print on stderr. The library stays loaded for the rest
// of the process on success.
int LoadLinkLibrary(const std::string& folder, LinkApi& api, std::string* error_text);

// Looks the seventeen names up in `handle` in kLinkExportNames order and
// stops at the first that is missing. Returns 0 when all were found (and
// stored into `api`), -1 otherwise (`api` is left as it was).
int BindLinkExports(void* handle, LinkApi& api);

// The warning text for a LoadLinkLibrary result: "DLL Open error %x".
std::string LinkErrorMessage(int code);

}  // namespace supply
