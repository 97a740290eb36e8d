#include "rxlib/pf/unused_file_name.h"

#include "rxlib/pf/platform_file.h"
#include "rxlib/stage/factories.h"

namespace tamor {

namespace {

// Beyond this many taken names the last candidate is used: the directory is then full of
// leftovers, and the write must still happen.
constexpr int kMaxSuffix = 9999;

bool exists(const std::optional<std::string>& directory, const std::string& name) {
    try {
        auto file = platformFileFactory(directory, name, PlatformFile::Mode::Read);
        if (!file) {
            return false;
        }
        file->close(nullptr);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string unusedFileName(const std::optional<std::string>& directory, const std::string& name) {
    if (!exists(directory, name)) {
        return name;
    }
    const std::string::size_type dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    std::string candidate;
    for (int suffix = 1; suffix <= kMaxSuffix; ++suffix) {
        candidate = stem + "_" + std::to_string(suffix) + extension;
        if (!exists(directory, candidate)) {
            break;
        }
    }
    return candidate;
}

}  // namespace tamor
