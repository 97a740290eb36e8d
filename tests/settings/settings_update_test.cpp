/*
 * Exercises Settings::update, which reads tamor.json and then tamor.yaml from the platform's
 * current directory. It applies what it can read and reports problems through a message callback
 * and a result code. The fixture redirects the current directory by installing a copy of the real
 * file API whose currentDirectory returns a global string pointing at a scratch directory. It
 * restores the API and log level afterwards. Settings::current is not reset between tests, so
 * tests compare against a snapshot taken before the update.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/logging.h"
#include "rxlib/pf/pf_api.h"
#include "rxlib/settings/settings.h"
#include "tests/trace/scratch_directory.h"

namespace tamor {
namespace {

// The override lambda captures nothing, so the directory lives here, and a test can repoint it
// mid-test as BadDirectory does.
std::string platformDirectory;  // what the platform reports as the current directory

// Runs Settings::update with the platform's current directory pointing at a scratch directory.
class SettingsUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only currentDirectory is replaced; every other file call still goes to the real
        // platform.
        api_ = realPfFileApi();
        api_.currentDirectory = [] { return platformDirectory.c_str(); };
        // The previous API is kept so TearDown can put it back.
        saved_ = currentDirectoryApi;
        currentDirectoryApi = &api_;
        platformDirectory = dir.path();
    }

    void TearDown() override {
        currentDirectoryApi = saved_;
        // Level 0 keeps a level a test set from reaching the next test.
        Logging::instance().setLogLevel(0);
    }

    int32_t update() {
        // Cleared first so messages holds only this call's reports.
        messages.clear();
        return Settings::update([this](const std::string& m) { messages.push_back(m); });
    }

    void files(const std::string& json, const std::string& yaml) {
        // Both files are removed first so one left by an earlier call is not read; removing an
        // absent file is not an error.
        std::filesystem::remove(std::filesystem::path(dir.path()) / "tamor.json");
        std::filesystem::remove(std::filesystem::path(dir.path()) / "tamor.yaml");
        // An empty string means no file, unless writeEmpty asks for a zero-length one.
        if (!json.empty() || writeEmpty) {
            dir.write("tamor.json", json);
        }
        if (!yaml.empty() || writeEmpty) {
            dir.write("tamor.yaml", yaml);
        }
    }

    test::ScratchDirectory dir;
    std::vector<std::string> messages;
    bool writeEmpty = false;

  private:
    PfFileApi api_{};
    const PfFileApi* saved_ = nullptr;
};

TEST_F(SettingsUpdate, NoFilesLeaveTheSettingsInForce) {
    const auto before = Settings::current();
    EXPECT_EQ(update(), 0);
    // The very same pointer: with no files, no new Settings is built.
    EXPECT_EQ(Settings::current(), before);
    EXPECT_TRUE(messages.empty());
}

TEST_F(SettingsUpdate, DefaultsHaveNothingOn) {
    const auto d = Settings::defaults();
    EXPECT_EQ(d->logSettings->level, LogSetting::OFF);
    EXPECT_EQ(d->logSettings->logDir, std::nullopt);
    EXPECT_FALSE(d->savePacket);
    EXPECT_FALSE(d->saveData);
    EXPECT_EQ(d->forceTrace, std::nullopt);
}

TEST_F(SettingsUpdate, UnknownKeyFailsJsonButNotYaml) {
    files(R"({"save-data": true, "colour": 1})", "");
    const auto before = Settings::current();
    EXPECT_EQ(update(), ResultCode::kSettingsFailed);
    EXPECT_EQ(Settings::current(), before);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].starts_with("tamor.json read failed: ")) << messages[0];
    // The message names the key the JSON reader refused.
    EXPECT_NE(messages[0].find("colour"), std::string::npos) << messages[0];

    // The same unknown key in YAML is ignored and the rest is applied.
    files("", "save-data: true\ncolour: 1\n");
    EXPECT_EQ(update(), 0);
    EXPECT_TRUE(Settings::current()->saveData);
}

TEST_F(SettingsUpdate, YamlInheritsWhatJsonSet) {
    files(R"({"save-data": true, "save-packet": false, "force-trace": {"buffer-num": 64}})",
          "save-packet: true\n");
    EXPECT_EQ(update(), 0);
    const auto s = Settings::current();
    EXPECT_TRUE(s->saveData);
    EXPECT_TRUE(s->savePacket);
    // YAML's save-packet overrides the JSON value, while keys YAML leaves out keep what JSON set.
    EXPECT_EQ(s->forceTrace, (TraceSetting{64, false}));

    // With the JSON file gone, only YAML applies, over the settings the previous update left, so
    // save-data stays on.
    files("", "force-trace: null\n");
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(Settings::current()->forceTrace, std::nullopt);
    EXPECT_TRUE(Settings::current()->saveData);
}

TEST_F(SettingsUpdate, DocumentWithoutLogSettingsKeepsTheLogSettingObject) {
    const auto before = Settings::current();
    files(R"({"save-packet": true})", "");
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(Settings::current()->logSettings, before->logSettings);
    EXPECT_TRUE(Settings::current()->savePacket);
}

TEST_F(SettingsUpdate, InvalidJsonStillAppliesYaml) {
    files(R"({"save-data": )", "save-data: false\nsave-packet: false\n");
    // A failed JSON file fails the call, but the YAML file is still read and applied.
    EXPECT_EQ(update(), ResultCode::kSettingsFailed);
    EXPECT_FALSE(Settings::current()->saveData);
    EXPECT_FALSE(Settings::current()->savePacket);
}

TEST_F(SettingsUpdate, EmptyFilesAreRefused) {
    writeEmpty = true;
    // Both zero-length files are written, and each is refused with its own message, JSON first.
    files("", "");
    EXPECT_EQ(update(), ResultCode::kSettingsFailed);
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_TRUE(messages[0].starts_with("tamor.json read failed: ")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("tamor.yaml read failed: ")) << messages[1];
}

TEST_F(SettingsUpdate, InvalidUtf8IsReplacedNotRefused) {
    // Outside a string the replacement character is malformed JSON; in a skipped YAML value it
    // is harmless; bytes after a zero byte are not read.
    files(std::string(R"({"save-data": true})") + "\xFF",
          std::string("save-data: true\nnote: caf\xE9\n") + '\0' + "\x01garbage: [");
    // Only the JSON file fails; save-data comes from the YAML file.
    EXPECT_EQ(update(), ResultCode::kSettingsFailed);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].starts_with("tamor.json read failed: ")) << messages[0];
    EXPECT_TRUE(Settings::current()->saveData);
}

TEST_F(SettingsUpdate, BadDirectory) {
    // A directory that does not exist: the files are absent.
    platformDirectory = dir.path() + "/missing";
    // A missing directory is treated like absent files: result 0 and no messages.
    EXPECT_EQ(update(), 0);
    EXPECT_TRUE(messages.empty());

    // A "directory" that is a file: the platform refuses the open with its own code.
    dir.write("plain", "x");
    platformDirectory = dir.path() + "/plain";
    // Here the open itself fails; the first message carries the platform's code, which starts with
    // -600 but is not -6000.
    EXPECT_EQ(update(), ResultCode::kSettingsFailed);
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_TRUE(messages[0].starts_with("Settings read failed. (err code=-600")) << messages[0];
    EXPECT_NE(messages[0], "Settings read failed. (err code=-6000)");
}

TEST_F(SettingsUpdate, UnopenableLogFileKeepsTheSettingsInForce) {
    files(R"({"save-data": false})", "");
    // Establishes known settings first, since the refused update below must leave exactly these in
    // force.
    ASSERT_EQ(update(), 0);
    const auto before = Settings::current();
    files(R"({"log-settings": {"level": "info", "directory": ")" + dir.path() +
              R"(/missing"}, "save-data": true})",
          "");
    // The log directory does not exist, so opening the log file fails and the whole document is
    // refused, save-data included.
    EXPECT_EQ(update(), ResultCode::kFileOpenFailed);
    EXPECT_EQ(messages, std::vector<std::string>{"Open Log file failed."});
    EXPECT_EQ(Settings::current(), before);
    // The level and directory of the refused document are in force in the logging facility.
    EXPECT_EQ(Logging::instance().level(), 3);
    EXPECT_EQ(Logging::instance().logDirectory(), dir.path() + "/missing");
}

TEST_F(SettingsUpdate, LogSettingsReachTheLoggingFacility) {
    // warn is level 2, and the log file is created in the scratch directory with the tamorlib_
    // prefix.
    files(R"({"log-settings": {"level": "warn", "directory": ")" + dir.path() + R"("}})", "");
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(Logging::instance().level(), 2);
    EXPECT_EQ(Settings::current()->logSettings->level, LogSetting::WARN);
    EXPECT_EQ(dir.filesStartingWith("tamorlib_").size(), 1U);  // the log file

    // Only YAML now: off sets the logging facility back to 0.
    files("", "log-settings:\n  level: off\n");
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(Logging::instance().level(), 0);
}

}  // namespace
}  // namespace tamor
