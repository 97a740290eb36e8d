/*
 * Holds the process-wide settings: a fixed defaults record and a current record, both kept in a
 * State created on first use. load opens one file through PlatformFile, reports failures through
 * onError, decodes the bytes as UTF-8 and picks the JSON or YAML reader by file name. update runs
 * load for each file in turn, using the current settings as base. It applies new log settings to
 * Logging and then publishes the document under the mutex.
 */
#include "rxlib/settings/settings.h"

#include <array>
#include <mutex>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/logging/logging.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/settings/json_settings_reader.h"
#include "rxlib/settings/utf8_text.h"
#include "rxlib/settings/yaml_settings_reader.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

namespace {

struct State {
    // The defaults take Logging's level and directory as they are when state() is first called.
    State()
        : defaults(std::make_shared<const Settings>(
              std::make_shared<const LogSetting>(
                  LogSetting::Level::fromNumber(Logging::instance().level()),
                  Logging::instance().logDirectory()),
              false, false, std::nullopt)),
          current(defaults) {}

    const std::shared_ptr<const Settings> defaults;
    std::mutex mutex;  // guards current
    std::shared_ptr<const Settings> current;
};

State& state() {
    // Never destroyed: pipeline workers may read the settings while the process exits.
    static auto* s = new State();
    return *s;
}

// Records never change once built, so only this pointer swap needs the lock.
void setCurrent(std::shared_ptr<const Settings> settings) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.current = std::move(settings);
}

std::shared_ptr<const Settings> parse(const std::string& name, std::span<const uint8_t> bytes,
                                      const Settings& base) {
    const std::string text = Utf8Text::decode(bytes);
    // Any name ending in "json" goes to the JSON reader; every other name, tamor.yaml included,
    // goes to YAML.
    if (name.ends_with("json")) {
        return JsonSettingsReader::read(text, base);
    }
    return YamlSettingsReader::read(text, base);
}

}  // namespace

std::shared_ptr<const Settings> Settings::defaults() {
    return state().defaults;
}

std::shared_ptr<const Settings> Settings::current() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

std::shared_ptr<const Settings> Settings::load(const std::optional<std::string>& directory,
                                               const std::string& name, const Settings& base,
                                               const ErrorFunction& onError) {
    auto file = PlatformFile::open(
        directory, name, PlatformFile::Mode::Read, [&](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const TamorError& e) {
                if (e.code() != PF_FILE_NO_SUCH_FILE) {  // a missing settings file is skipped
                    onError(ResultCode::kSettingsFailed,
                            "Settings read failed. (err code=" + std::to_string(e.code()) + ")");
                }
            } catch (...) {
                onError(ResultCode::kSettingsFailed,
                        "Settings read failed. (" + ErrorUtils::describe(failure) + ")");
            }
        });
    if (!file) {
        return nullptr;
    }
    std::shared_ptr<const Settings> result;
    try {
        const int32_t size = file->getSize();
        if (size < 0) {
            // A negative size is the platform's own code; it is caught below and reported as
            // kSettingsFailed.
            throw TamorError(size, "The size of the file is unknown.");
        }
        if (size == 0) {
            throw TamorError(ResultCode::kSettingsFailed, "The file is empty.");
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // A short read is reported and leaves the result null, as a parse failure does.
        if (file->read(bytes, size) != size) {
            onError(ResultCode::kSettingsFailed, name + " read failed.");
        } else {
            result = parse(name, bytes, base);
        }
    } catch (...) {
        onError(ResultCode::kSettingsFailed,
                name + " read failed: " + ErrorUtils::describe(std::current_exception()));
    }
    // Every path after a successful open reaches this point, so the opened file is closed.
    file->close(nullptr);
    return result;
}

int32_t Settings::update(const MessageCallback& callback) {
    int32_t result = 0;
    // Each failure overwrites result, so update returns the code of the last one.
    const auto report = [&](int32_t code, const std::string& message) {
        result = code;
        if (callback) {
            callback(message);
        }
    };
    const auto directory = PlatformFile::getCurrentDirectory();
    // tamor.yaml is loaded with the record that tamor.json just made current as its base, so its
    // keys override the JSON file's.
    for (const std::string name : {"tamor.json", "tamor.yaml"}) {
        const auto doc = load(directory, name, *current(), report);
        if (!doc) {
            continue;
        }
        int32_t opened = 0;
        // Identity, not value: only the defaults' own object means "no log settings given".
        if (doc->logSettings != defaults()->logSettings) {
            Logging& logging = Logging::instance();
            logging.setLogLevel(doc->logSettings->level.number());
            opened = logging.setLogDirectory(doc->logSettings->logDir);
        }
        // When the log file fails to open, the document is not published; the level set above
        // stays in Logging.
        if (opened != 0) {
            report(opened, "Open Log file failed.");
        } else {
            setCurrent(doc);
        }
    }
    return result;
}

}  // namespace tamor
