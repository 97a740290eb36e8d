/*
 * Holds the replaceable factory that PlatformFile::open goes through, which by default opens real
 * platform files with PlatformFileCPP. open turns any exception from it into a callback and a null
 * result. The current directory is asked through currentDirectoryApi.
 */
#include "rxlib/pf/platform_file.h"

#include "rxlib/pf/pf_api.h"
#include "rxlib/pf/platform_file_cpp.h"

namespace tamor {

// A mutable global; open reads it anew on every call.
PlatformFileFactory platformFileFactory = defaultPlatformFileFactory;

std::unique_ptr<PlatformFile> defaultPlatformFileFactory(
    const std::optional<std::string>& directory, const std::string& name, PlatformFile::Mode mode) {
    return PlatformFileCPP::open(realPfFileApi(), directory, name, mode);
}

std::unique_ptr<PlatformFile> PlatformFile::open(const std::optional<std::string>& directory,
                                                 const std::string& name, Mode mode,
                                                 const OpenErrorCallback& onError) {
    // catch (...) also takes std::bad_alloc, so only a throwing onError escapes open.
    try {
        return platformFileFactory(directory, name, mode);
    } catch (...) {
        if (onError) {
            onError(std::current_exception());
        }
        return nullptr;
    }
}

std::optional<std::string> PlatformFile::getCurrentDirectory() {
    const char* dir = currentDirectoryApi->currentDirectory();
    return dir != nullptr ? std::optional<std::string>(dir) : std::nullopt;
}

std::string_view modeName(PlatformFile::Mode mode) {
    return mode == PlatformFile::Mode::Read ? "Read" : "Write";
}

}  // namespace tamor
