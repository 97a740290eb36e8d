/*
 * Builds Settings from a YAML document with yaml-cpp, using the same keys as the JSON reader and
 * the same merge from base. A value of the wrong type throws TamorError with kSettingsFailed
 * through refuse. Unrecognised keys at any level are passed over without complaint, and malformed
 * YAML throws from YAML::Load.
 */
#include "rxlib/settings/yaml_settings_reader.h"

#include <yaml-cpp/yaml.h>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"

namespace tamor {

namespace {

[[noreturn]] void refuse(const std::string& message) {
    throw TamorError(ResultCode::kSettingsFailed, message);
}

void requireMap(const YAML::Node& node, const std::string& key) {
    if (!node.IsMap()) {
        refuse("\"" + key + "\" is not a mapping.");
    }
}

// A node that is not a scalar, or that does not convert to T, is refused, so the value-initialised
// default never reaches the caller.
template <typename T>
T readScalar(const YAML::Node& node, const std::string& key, const char* what) {
    T value{};
    if (!node.IsScalar() || !YAML::convert<T>::decode(node, value)) {
        refuse("\"" + key + "\" is not " + what + ".");
    }
    return value;
}

LogSetting::Level readLevel(const YAML::Node& node) {
    if (!node.IsScalar()) {
        refuse("\"level\" is neither a level name nor a number.");
    }
    // A plain scalar that reads as a number is a level number; anything else is a name.
    int32_t number = 0;
    // Tag "?" marks a plain, unquoted scalar. So 3 becomes info, while a quoted "3" is looked up
    // as a name and becomes off.
    if (node.Tag() == "?" && YAML::convert<int32_t>::decode(node, number)) {
        return LogSetting::Level::fromNumber(number);
    }
    // Any other scalar is looked up by name, and an unknown name gives off.
    return LogSetting::Level::fromName(node.Scalar());
}

std::shared_ptr<const LogSetting> readLogSetting(const YAML::Node& node, const LogSetting& base) {
    requireMap(node, "log-settings");
    LogSetting::Level level = base.level;
    // As in the JSON reader, the directory is not taken from base.
    std::optional<std::string> directory;
    for (const auto& entry : node) {
        const auto key = entry.first.as<std::string>();
        if (key == "level") {
            level = readLevel(entry.second);
        } else if (key == "directory" && !entry.second.IsNull()) {
            directory = readScalar<std::string>(entry.second, key, "text");
        }
    }
    return std::make_shared<const LogSetting>(level, std::move(directory));
}

TraceSetting readTraceSetting(const YAML::Node& node, const std::optional<TraceSetting>& base) {
    requireMap(node, "force-trace");
    TraceSetting trace = base.value_or(TraceSetting{});
    for (const auto& entry : node) {
        const auto key = entry.first.as<std::string>();
        if (key == "buffer-num") {
            trace.bufferNum = readScalar<int32_t>(entry.second, key, "a 32-bit integer");
        } else if (key == "use-ring-buffer") {
            trace.isRingBuffer = readScalar<bool>(entry.second, key, "a boolean");
        }
    }
    return trace;
}

}  // namespace

std::shared_ptr<const Settings> YamlSettingsReader::read(std::string_view text,
                                                         const Settings& base) {
    // An empty document loads as a null node, which requireMap then refuses.
    const YAML::Node doc = YAML::Load(std::string(text));
    requireMap(doc, "document");
    auto logSettings = base.logSettings;
    bool savePacket = base.savePacket;
    bool saveData = base.saveData;
    std::optional<TraceSetting> forceTrace = base.forceTrace;
    for (const auto& entry : doc) {
        const auto key = entry.first.as<std::string>();
        if (key == "log-settings") {
            // Always merged onto base's log settings, which gives a new object that update treats
            // as log settings given.
            logSettings = readLogSetting(entry.second, *base.logSettings);
        } else if (key == "save-packet") {
            savePacket = readScalar<bool>(entry.second, key, "a boolean");
        } else if (key == "save-data") {
            saveData = readScalar<bool>(entry.second, key, "a boolean");
        } else if (key == "force-trace") {
            // null switches the forced trace off, and a mapping is merged onto base's trace.
            forceTrace = entry.second.IsNull()
                             ? std::nullopt
                             : std::optional(readTraceSetting(entry.second, base.forceTrace));
        }
    }
    return std::make_shared<const Settings>(std::move(logSettings), savePacket, saveData,
                                            forceTrace);
}

}  // namespace tamor
