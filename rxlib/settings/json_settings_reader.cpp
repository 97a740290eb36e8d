/*
 * Parses a settings document with nlohmann::json and builds a new Settings from base plus the keys
 * it finds. Each top-level key goes to its own reader. The nested log-settings and force-trace
 * objects have readers that start from base's values. Any unknown key or wrongly typed value ends
 * in refuse, which throws TamorError with kSettingsFailed; malformed JSON throws from json::parse
 * instead.
 */
#include "rxlib/settings/json_settings_reader.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"

namespace tamor {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const std::string& message) {
    throw TamorError(ResultCode::kSettingsFailed, message);
}

void requireObject(const json& value, const std::string& key) {
    if (!value.is_object()) {
        refuse("\"" + key + "\" is not an object.");
    }
}

bool readBool(const json& value, const std::string& key) {
    if (!value.is_boolean()) {
        refuse("\"" + key + "\" is not a boolean.");
    }
    return value.get<bool>();
}

int32_t readInt32(const json& value, const std::string& key) {
    if (!value.is_number_integer()) {
        refuse("\"" + key + "\" is not an integer.");
    }
    // Unsigned values are checked only against the upper bound, and signed ones against both
    // bounds. For example, 3000000000 and -3000000000 are refused, while -5 passes.
    if (value.is_number_unsigned() ? value.get<uint64_t>() > std::numeric_limits<int32_t>::max()
                                   : (value.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
                                      value.get<int64_t>() > std::numeric_limits<int32_t>::max())) {
        refuse("\"" + key + "\" is out of the 32-bit range.");
    }
    // After the range check, get<int64_t> holds the exact value for both kinds, so the cast cannot
    // truncate.
    return static_cast<int32_t>(value.get<int64_t>());
}

std::shared_ptr<const LogSetting> readLogSetting(const json& value, const LogSetting& base) {
    requireObject(value, "log-settings");
    LogSetting::Level level = base.level;
    // The directory is not taken from base, so a log-settings object without "directory" yields no
    // directory.
    std::optional<std::string> directory;
    for (const auto& [key, item] : value.items()) {
        if (key == "level") {
            if (item.is_string()) {
                // An unknown level name is not refused; fromName turns it into off.
                level = LogSetting::Level::fromName(item.get<std::string>());
            } else if (item.is_number_integer()) {
                // After the 32-bit check, a number outside 0..4 likewise becomes off.
                level = LogSetting::Level::fromNumber(readInt32(item, key));
            } else {
                refuse("\"level\" is neither a level name nor a number.");
            }
        } else if (key == "directory") {
            if (item.is_string()) {
                directory = item.get<std::string>();
            } else if (!item.is_null()) {
                refuse("\"directory\" is neither text nor null.");
            }
        } else {
            refuse("Unknown key \"" + key + "\" in \"log-settings\".");
        }
    }
    return std::make_shared<const LogSetting>(level, std::move(directory));
}

TraceSetting readTraceSetting(const json& value, const std::optional<TraceSetting>& base) {
    requireObject(value, "force-trace");
    // Fields left out keep base's forced trace, or the TraceSetting defaults when base has none.
    TraceSetting trace = base.value_or(TraceSetting{});
    for (const auto& [key, item] : value.items()) {
        if (key == "buffer-num") {
            trace.bufferNum = readInt32(item, key);
        } else if (key == "use-ring-buffer") {
            trace.isRingBuffer = readBool(item, key);
        } else {
            refuse("Unknown key \"" + key + "\" in \"force-trace\".");
        }
    }
    return trace;
}

}  // namespace

std::shared_ptr<const Settings> JsonSettingsReader::read(std::string_view text,
                                                         const Settings& base) {
    const json doc = json::parse(text);
    // A top-level array or scalar is refused, so keys can only come from an object.
    requireObject(doc, "document");
    auto logSettings = base.logSettings;
    bool savePacket = base.savePacket;
    bool saveData = base.saveData;
    std::optional<TraceSetting> forceTrace = base.forceTrace;
    for (const auto& [key, value] : doc.items()) {
        if (key == "log-settings") {
            // Always merged onto base's log settings, never onto an earlier value in this
            // document. The result is a new LogSetting object, which Settings::update compares by
            // identity against the defaults.
            logSettings = readLogSetting(value, *base.logSettings);
        } else if (key == "save-packet") {
            savePacket = readBool(value, key);
        } else if (key == "save-data") {
            saveData = readBool(value, key);
        } else if (key == "force-trace") {
            // null switches the forced trace off, and an object is merged onto base's trace.
            forceTrace = value.is_null() ? std::nullopt
                                         : std::optional(readTraceSetting(value, base.forceTrace));
        } else {
            refuse("Unknown key \"" + key + "\".");
        }
    }
    return std::make_shared<const Settings>(std::move(logSettings), savePacket, saveData,
                                            forceTrace);
}

}  // namespace tamor
