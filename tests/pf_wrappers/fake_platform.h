#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rxlib/pf/pf_api.h"

namespace tamor::test {

// A scripted platform: each function records its call and answers from the script. One test at a
// time uses it (reset() in SetUp).
struct FakePlatform {
    // Files
    int32_t openCode = 0;
    int32_t flushCode = 0;
    int32_t closeCode = 0;
    const char* message = nullptr;  // what *_get_last_error_msg answers
    std::vector<uint8_t> content;   // read source
    std::size_t readPos = 0;
    int32_t readCode = 0;  // when nonzero, read answers it
    std::vector<uint8_t> written;
    int64_t size = 0;
    const char* currentDirectory = nullptr;
    std::string openedDir;  // "<null>" when none was passed
    std::string openedName;
    bool openedForWrite = false;

    // Sockets
    int32_t createCode = 0;
    bool createdMulticast = false;
    int32_t createdPort = -1;
    std::string createdBind;
    std::string createdGroup;
    int32_t passThrough = 0;  // what receive / register / unregister / close answer

    std::vector<std::string> calls;

    static FakePlatform& get();
    void reset() { *this = FakePlatform(); }
    int count(const std::string& call) const;
};

const PfFileApi& fakeFileApi();
const PfSocketApi& fakeSocketApi();

}  // namespace tamor::test
