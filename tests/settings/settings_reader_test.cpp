/*
 * Checks JsonSettingsReader and YamlSettingsReader, which read a settings document over the
 * settings in force and return new shared Settings, or throw when they refuse it. A table feeds
 * the same content to both. It shows JSON refusing unknown keys that YAML ignores, while both
 * refuse wrong types, out-of-range counts and malformed text. Further tests cover level names and
 * numbers, and how absent keys and an empty log-settings object inherit from the base. They also
 * cover how force-trace is removed, inherited or filled with defaults.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "rxlib/settings/json_settings_reader.h"
#include "rxlib/settings/yaml_settings_reader.h"

namespace tamor {
namespace {

// The settings in force when a document is read: every key a document leaves out comes from it.
Settings base() {
    // Constructor order is log settings, savePacket, saveData, forceTrace, and TraceSetting is
    // buffer count then ring flag: WARN into "old-logs", save-packet on, save-data off, 4096
    // buffers in a ring.
    return Settings(std::make_shared<const LogSetting>(LogSetting::WARN, "old-logs"), true, false,
                    TraceSetting{4096, true});
}

std::shared_ptr<const Settings> readJson(const std::string& text, const Settings& from) {
    return JsonSettingsReader::read(text, from);
}
std::shared_ptr<const Settings> readYaml(const std::string& text, const Settings& from) {
    return YamlSettingsReader::read(text, from);
}

// One row: the same content in both forms and what each form makes of it.
struct FormCase {
    // Label streamed with each failing expectation.
    const char* what;
    std::string json;
    std::string yaml;
    // Accepted means the reader returns non-null; refused means it throws.
    bool jsonAccepted;
    bool yamlAccepted;
};

TEST(SettingsReaders, StrictJsonLenientYaml) {
    // 4294967296 is 2^32, one past the largest 32-bit count, and the malformed YAML leaves a flow
    // sequence unclosed.
    const FormCase cases[] = {
        {"unknown top-level key", R"({"save-data": true, "colour": "red"})",
         "save-data: true\ncolour: red\n", false, true},
        {"unknown key in log-settings", R"({"log-settings": {"level": "info", "x": 1}})",
         "log-settings:\n  level: info\n  x: 1\n", false, true},
        {"unknown key in force-trace", R"({"force-trace": {"buffer-num": 8, "x": 1}})",
         "force-trace:\n  buffer-num: 8\n  x: 1\n", false, true},
        {"boolean as text", R"({"save-packet": "maybe"})", "save-packet: maybe\n", false, false},
        {"count as fraction", R"({"force-trace": {"buffer-num": 1.5}})",
         "force-trace:\n  buffer-num: 1.5\n", false, false},
        {"count beyond 32 bits", R"({"force-trace": {"buffer-num": 4294967296}})",
         "force-trace:\n  buffer-num: 4294967296\n", false, false},
        {"log-settings not an object", R"({"log-settings": "debug"})", "log-settings: debug\n",
         false, false},
        {"document not an object", R"([1, 2])", "- 1\n- 2\n", false, false},
        {"malformed text", R"({"save-packet": tru)", "save-packet: [true\n", false, false},
        {"empty object", "{}", "{}\n", true, true},
    };
    // Every row reads over the same base, so rows do not depend on each other.
    const Settings from = base();
    for (const auto& c : cases) {
        if (c.jsonAccepted) {
            EXPECT_NE(readJson(c.json, from), nullptr) << c.what;
        } else {
            EXPECT_ANY_THROW(readJson(c.json, from)) << c.what;
        }
        if (c.yamlAccepted) {
            EXPECT_NE(readYaml(c.yaml, from), nullptr) << c.what;
        } else {
            EXPECT_ANY_THROW(readYaml(c.yaml, from)) << c.what;
        }
    }
}

TEST(SettingsReaders, LevelNames) {
    // Names match exactly: a capitalised name, an unlisted name or an empty one reads as off (0)
    // rather than being refused.
    const std::pair<std::string, int32_t> cases[] = {
        {"off", 0},   {"error", 1},   {"warn", 2}, {"info", 3},    {"debug", 4},
        {"Debug", 0}, {"verbose", 0}, {"", 0},     {"warning", 0},
    };
    const Settings from = base();
    for (const auto& [name, number] : cases) {
        // For "warn" this builds {"log-settings": {"level": "warn"}}.
        const auto json = readJson(R"({"log-settings": {"level": ")" + name + R"("}})", from);
        EXPECT_EQ(json->logSettings->level.number(), number) << name;
        // Quoting keeps the empty name a string rather than a missing value.
        const auto yaml = readYaml("log-settings:\n  level: \"" + name + "\"\n", from);
        EXPECT_EQ(yaml->logSettings->level.number(), number) << name;
    }
    // A number reads as that level, any other number as off.
    EXPECT_EQ(readJson(R"({"log-settings": {"level": 3}})", from)->logSettings->level,
              LogSetting::INFO);
    // 7 lies outside off to debug, so it falls back to OFF instead of failing.
    EXPECT_EQ(readJson(R"({"log-settings": {"level": 7}})", from)->logSettings->level,
              LogSetting::OFF);
    EXPECT_EQ(readYaml("log-settings:\n  level: 4\n", from)->logSettings->level, LogSetting::DEBUG);
}

TEST(SettingsReaders, LevelValues) {
    // fromNumber maps only 0 to 4; -1 and 5 both become OFF.
    EXPECT_EQ(LogSetting::Level::fromNumber(2), LogSetting::WARN);
    EXPECT_EQ(LogSetting::Level::fromNumber(-1), LogSetting::OFF);
    EXPECT_EQ(LogSetting::Level::fromNumber(5), LogSetting::OFF);
    EXPECT_EQ(LogSetting::DEBUG.name(), "debug");
    // A Level built directly keeps 9, unlike fromNumber, and names it "unknown".
    EXPECT_EQ(LogSetting::Level(9).name(), "unknown");
    // Levels order by their numbers: error 1 below warn 2, debug 4 above info 3.
    EXPECT_LT(LogSetting::ERROR, LogSetting::WARN);
    EXPECT_GT(LogSetting::DEBUG, LogSetting::INFO);
}

TEST(SettingsReaders, AbsentKeysComeFromTheSettingsInForce) {
    const Settings from = base();
    // Both readers run on the same content in one loop.
    for (const auto& doc :
         {readJson(R"({"save-data": true})", from), readYaml("save-data: true\n", from)}) {
        EXPECT_EQ(doc->logSettings, from.logSettings);  // the very same object
        // savePacket on and the 4096-buffer ring come from the base, not from the document.
        EXPECT_TRUE(doc->savePacket);
        EXPECT_TRUE(doc->saveData);
        EXPECT_EQ(doc->forceTrace, (TraceSetting{4096, true}));
    }
}

TEST(SettingsReaders, EmptyLogSettingsKeepTheLevelAndDropTheDirectory) {
    const Settings from = base();
    for (const auto& doc :
         {readJson(R"({"log-settings": {}})", from), readYaml("log-settings: {}\n", from)}) {
        // A present log-settings object makes a new LogSetting; the level is inherited but the
        // directory is not, so "old-logs" is dropped.
        EXPECT_NE(doc->logSettings, from.logSettings);
        EXPECT_EQ(doc->logSettings->level, LogSetting::WARN);
        EXPECT_EQ(doc->logSettings->logDir, std::nullopt);
    }
    // A given directory is kept, and an explicit null leaves none.
    const auto withDir = readJson(R"({"log-settings": {"directory": "logs"}})", from);
    EXPECT_EQ(withDir->logSettings->logDir, "logs");
    const auto nullDir = readYaml("log-settings:\n  directory: null\n", from);
    EXPECT_EQ(nullDir->logSettings->logDir, std::nullopt);
}

TEST(SettingsReaders, ForceTrace) {
    const Settings from = base();
    // Shares the base's log settings but has no force trace and both flags off.
    const Settings none(from.logSettings, false, false, std::nullopt);
    struct Row {
        const char* what;
        std::shared_ptr<const Settings> doc;
        std::optional<TraceSetting> expected;
    };
    // null and ~ remove the trace and an absent key keeps it; a partial object takes missing
    // fields from the trace in force, or 0 and false when none is in force.
    const Row rows[] = {
        {"json null removes it", readJson(R"({"force-trace": null})", from), std::nullopt},
        {"yaml null removes it", readYaml("force-trace: null\n", from), std::nullopt},
        {"yaml ~ removes it", readYaml("force-trace: ~\n", from), std::nullopt},
        {"absent keeps it", readJson(R"({"save-data": false})", from), TraceSetting{4096, true}},
        {"partial object inherits", readJson(R"({"force-trace": {"buffer-num": 10}})", from),
         TraceSetting{10, true}},
        {"new object with nothing in force", readJson(R"({"force-trace": {}})", none),
         TraceSetting{0, false}},
        {"yaml ring only", readYaml("force-trace:\n  use-ring-buffer: true\n", none),
         TraceSetting{0, true}},
    };
    for (const auto& row : rows) {
        // Optional equality also requires both sides to be empty or both set.
        EXPECT_EQ(row.doc->forceTrace, row.expected) << row.what;
    }
}

TEST(SettingsReaders, FullExample) {
    // The base has nothing on, so every value but saveData comes from the document; saveData stays
    // false because the document does not set it.
    const auto doc =
        readJson(R"({"log-settings": {"level": "debug", "directory": "logs"}, "save-packet": true,)"
                 R"( "force-trace": {"buffer-num": 4096, "use-ring-buffer": true}})",
                 Settings(std::make_shared<const LogSetting>(LogSetting::OFF, std::nullopt), false,
                          false, std::nullopt));
    EXPECT_EQ(doc->logSettings->level, LogSetting::DEBUG);
    EXPECT_EQ(doc->logSettings->logDir, "logs");
    EXPECT_TRUE(doc->savePacket);
    EXPECT_FALSE(doc->saveData);
    EXPECT_EQ(doc->forceTrace, (TraceSetting{4096, true}));
}

}  // namespace
}  // namespace tamor
