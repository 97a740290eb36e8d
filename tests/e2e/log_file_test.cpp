// The log file a host gets by naming a directory in "tamor.json": its name, its line format,
// the library's own lines, and no key material in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/header_fields.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/usb_byte_stream.h"

namespace tamor::e2e {
namespace {

namespace fs = std::filesystem;

// Checks the log file the library writes once a "tamor.json" naming a log directory is present.
// The fixture writes that config into a fresh temporary directory, makes it the working directory,
// and afterwards finalises the library, restores the old working directory and deletes the
// temporary one. The test runs one encrypted, authenticated metadata stream fed as USB data, stops
// it, and finalises. It then reads the single "tamorlib_" file and checks the file's name, the
// format of every line, a few expected lines, and that neither key appears. hex and upper build
// the key texts searched for.
std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Casts to unsigned char before std::toupper, because a negative char value would be outside its
// defined input range.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class HostLogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // The process id in the name keeps parallel test processes apart, and remove_all clears
        // anything a run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("tamor_log_file_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tamor.json")
            << R"({"log-settings": {"level": "debug", "directory": ")" << dir_.string() << R"("}})";
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Its result is ignored because the test body may already have finalised the library.
        Tamor_finalizeLib();
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Matches by prefix only, so a stray or second log file is still found and counted.
    std::vector<fs::path> logFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().starts_with("tamorlib_")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    std::string readLog() const {
        const auto files = logFiles();
        // Returns empty text unless exactly one log file exists. The count is asserted separately,
        // and empty text would then fail the line count.
        if (files.size() != 1) {
            return {};
        }
        std::ifstream in(files[0]);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    fs::path previous_;
    fs::path dir_;
};

TEST_F(HostLogFileTest, AStreamsLifeIsWrittenToTheLogFileWithoutItsKeys) {
    const std::vector<uint8_t> secret = sim::patternBytes(16, 41);
    const std::vector<uint8_t> auth = sim::patternBytes(32, 42);
    sim::StreamConfig config;
    config.ptype = sim::kPtypeMeta;
    config.cryptAlgo = 1;
    config.key = secret;
    config.authKey = auth;
    sim::StreamSimulator meta(config);

    ASSERT_EQ(Tamor_initializeLib(), 0);
    HostRecorder host;
    TamorStartOption option{};
    option.secretKey = secret.data();
    option.secretKeyLen = 1;
    option.iv = config.iv.data();
    option.authKey = auth.data();
    option.authKeyLen = 1;
    const int32_t id = Tamor_start(3, 0, nullptr, nullptr, host.callbacks(), &option);
    ASSERT_EQ(id, 1);
    sim::UsbByteStream usb;
    usb.append(meta.sendFrame(sim::patternBytes(900, 7), 10, 10));
    usb.appendTerminator();
    ASSERT_EQ(Tamor_putUsbData(id, usb.bytes().data(), static_cast<int32_t>(usb.bytes().size())),
              0);
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_META, 1));
    expectDelivered(host.units(TAMOR_KIND_META), meta.sentFrames());
    ASSERT_EQ(Tamor_stop(id), 0);
    // Finalising closes the log file after every line queued before it was written.
    ASSERT_EQ(Tamor_finalizeLib(), 0);

    const std::string text = readLog();
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1U);
    // "tamorlib_" + year modulo 1000 + month, day, hour, minute, second in two digits each.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(tamorlib_\d{1,3}\d{10}\.log)")))
        << files[0];

    // Each line must be a millisecond timestamp, a level letter, a bracketed tag and then the
    // message, e.g. "[12:03:44.518][I]:[VI] ...".
    const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[[EWID]\]:\[[^\]]+\] .*)");
    std::istringstream lines(text);
    int count = 0;
    // count rises once per line read, so the check below needs at least five lines.
    for (std::string l; std::getline(lines, l); ++count) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
    EXPECT_GT(count, 4);
    for (const char* expected : {"[I]:[VI] Tamor library initialized.", "start usb: id=1",
                                 "[I]:[VI] RxContainer stopped."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    // Each key is searched for as lowercase hex, uppercase hex and raw bytes.
    for (const auto& key : {secret, auth}) {
        EXPECT_EQ(text.find(hex(key)), std::string::npos);
        EXPECT_EQ(text.find(upper(hex(key))), std::string::npos);
        EXPECT_EQ(text.find(std::string(key.begin(), key.end())), std::string::npos);
    }
}

}  // namespace
}  // namespace tamor::e2e
