// Trace and dump files never replace one written before: traces finished within one second and
// dumps of a stream id used again after the library was initialised anew get "_1", "_2", ...
// before the extension, and the log names the file used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"

namespace tamor::e2e {
namespace {

namespace fs = std::filesystem;

// Each test runs in its own temporary directory. The fixture writes a tamor.json there asking for
// info logs in that directory and for packet and data saving, then makes the directory the working
// directory.
class FileNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // The process id keeps separate test processes apart. remove_all clears anything left by
        // an earlier run with the same id.
        dir_ = fs::temp_directory_path() / ("tamor_file_names_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tamor.json")
            << R"({"log-settings": {"level": "info", "directory": ")" << dir_.string()
            << R"("}, "save-packet": true, "save-data": true})";
        fs::current_path(dir_);
    }
    // The result of finalising is ignored, so finalising again after a test already finalised does
    // not fail it.
    void TearDown() override {
        Tamor_finalizeLib();
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Sorting puts a base name ahead of its numbered copies: "tamorlib_packet_1_v.bin" comes
    // before "tamorlib_packet_1_v_1.bin" because '.' sorts below '_'.
    std::vector<std::string> names(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix)) {
                found.push_back(name);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The text of every log file is joined in name order, so one search covers all of them.
    std::string logs() const {
        std::string all;
        for (const std::string& name : names("tamorlib_2")) {  // log files: tamorlib_YY...
            std::ifstream in(dir_ / name);
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

    fs::path previous_;
    fs::path dir_;
};

TEST_F(FileNamesTest, TracesFinishedWithinOneSecondAreAllKept) {
    ASSERT_EQ(Tamor_initializeLib(), 0);
    constexpr int kTraces = 4;
    for (int i = 0; i < kTraces; ++i) {
        // Four start and finish pairs run back to back, so several of them normally finish within
        // the same second.
        ASSERT_EQ(Tamor_startTrace(64, false), 0);
        ASSERT_EQ(Tamor_finishTrace(), 0);
    }
    const auto traces = names("tamorlib_trace_");
    ASSERT_EQ(traces.size(), static_cast<size_t>(kTraces));
    // Names as given while free, then "_1", "_2" ... within the same second.
    for (const std::string& name : traces) {
        EXPECT_TRUE(name.ends_with(".dat")) << name;
    }
    Tamor_finalizeLib();
    const std::string log = logs();
    for (const std::string& name : traces) {
        // Only names ending in "_1.dat" are looked up in the log. If every trace finished in a
        // different second, no name ends that way and nothing is checked.
        if (name.find("_1.dat") != std::string::npos) {
            EXPECT_NE(log.find(name), std::string::npos) << "no log line names " << name;
        }
    }
}

// Three separate initialisations each reuse stream id 1, so the second and third runs' dumps
// collide with the names of the first.
TEST_F(FileNamesTest, DumpsOfAStreamIdUsedAgainAreKept) {
    HostRecorder host;
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(Tamor_initializeLib(), 0);
        const int32_t id = Tamor_start(3, 0, nullptr, nullptr, host.callbacks(), nullptr);
        ASSERT_EQ(id, 1);  // ids start at 1 again after every initialisation
        ASSERT_EQ(Tamor_stop(id), 0);
        ASSERT_EQ(Tamor_finalizeLib(), 0);
    }
    // One file per run is expected: the base name and then "_1" and "_2", in sorted order.
    EXPECT_EQ(names("tamorlib_packet_1_v"),
              (std::vector<std::string>{"tamorlib_packet_1_v.bin", "tamorlib_packet_1_v_1.bin",
                                        "tamorlib_packet_1_v_2.bin"}));
    EXPECT_EQ(names("tamorlib_data_1_a"),
              (std::vector<std::string>{"tamorlib_data_1_a.bin", "tamorlib_data_1_a_1.bin",
                                        "tamorlib_data_1_a_2.bin"}));
    const std::string log = logs();
    // The log checks cover other dump kinds of the third run: meta packets and video data.
    EXPECT_NE(log.find("tamorlib_packet_1_m_2.bin"), std::string::npos);
    EXPECT_NE(log.find("tamorlib_data_1_v_2.bin"), std::string::npos);
}

}  // namespace
}  // namespace tamor::e2e
