/*
 * Gives a test a private directory made by mkdtemp under the system temporary directory, with
 * helpers to write a file into it, read one back as bytes and list files by name prefix. The
 * destructor removes the whole tree and ignores errors. Copying is deleted, so only one object
 * removes a given directory.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tamor::test {

// A fresh directory under the system temp folder, removed with its contents at the end.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tamor-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the created path on success; on
        // failure path_ is empty.
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }

    void write(const std::string& name, const std::string& bytes) const {
        // Binary mode writes the bytes as given, and the temporary stream closes at the end of the
        // statement.
        std::ofstream(std::filesystem::path(path_) / name, std::ios::binary) << bytes;
    }

    // Names of the files whose name starts with prefix.
    std::vector<std::string> filesStartingWith(const std::string& prefix) const {
        std::vector<std::string> names;
        // Only the top level is listed, in whatever order the directory yields, so callers check
        // the count and not the order.
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix)) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::vector<uint8_t> read(const std::string& name) const {
        std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
        // Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::string path_;
};

}  // namespace tamor::test
