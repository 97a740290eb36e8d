#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/settings/log_setting.h"
#include "rxlib/settings/trace_setting.h"

namespace tamor {

// The settings in force: log settings, packet and frame dumping and the forced trace, read from
// "tamor.json" then "tamor.yaml" in the platform's current directory. A record never changes
// once built; `current` is swapped whole, so a reader sees the old or the new record.
class Settings {
  public:
    using MessageCallback = std::function<void(const std::string& message)>;
    using ErrorFunction = std::function<void(int32_t code, const std::string& message)>;

    Settings(std::shared_ptr<const LogSetting> logSettings, bool savePacket, bool saveData,
             std::optional<TraceSetting> forceTrace)
        : logSettings(std::move(logSettings)),
          savePacket(savePacket),
          saveData(saveData),
          forceTrace(forceTrace) {}

    // Never null. The defaults' own object when a document gave no log settings.
    const std::shared_ptr<const LogSetting> logSettings;
    const bool savePacket;
    const bool saveData;
    const std::optional<TraceSetting> forceTrace;

    // Level off, no directory, no dumps, no forced trace; never changes.
    static std::shared_ptr<const Settings> defaults();
    // The settings in force; any thread.
    static std::shared_ptr<const Settings> current();

    // Reads both files in order, applies each one's log settings to the logging facility and
    // makes it the settings in force. 0; -11 when a file present could not be read; -10 when
    // the log file could not be opened (that document is not taken). The last failure's code
    // wins; callback (may be null) gets each failure's message. One caller at a time (the
    // interface worker); must not run on the logging worker.
    static int32_t update(const MessageCallback& callback = nullptr);

    // One settings file in directory; keys it leaves out come from base. Null when the file is
    // absent (nothing reported) or could not be read (onError gets -11 and the message).
    static std::shared_ptr<const Settings> load(const std::optional<std::string>& directory,
                                                const std::string& name, const Settings& base,
                                                const ErrorFunction& onError);
};

}  // namespace tamor
