#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/include/tamor/tamor_symbols.h"

// What a host needs to use the export table from C++: the table, owning wrappers for handles
// and texts, and a private temporary directory.
namespace tamor::symbols_test {

inline const TamorSymbols& table() {
    return *libstreamrecv_symbols();
}

struct HandleRelease {
    void operator()(TamorObject* handle) const { table().generic.release(handle); }
};
using Handle = std::unique_ptr<TamorObject, HandleRelease>;

// The text an entry returned, released at once; none for null.
inline std::optional<std::string> takeText(char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string copy(text);
    table().generic.releaseString(text);
    return copy;
}

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tamor_sym_XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tamor::symbols_test
