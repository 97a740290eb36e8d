#pragma once

#include <memory>
#include <string_view>

#include "rxlib/settings/settings.h"

namespace tamor {

// Maps a JSON document onto Settings strictly: malformed text, a key that the records do not
// declare or a value of the wrong type throws. Keys left out come from base.
class JsonSettingsReader {
  public:
    static std::shared_ptr<const Settings> read(std::string_view text, const Settings& base);
};

}  // namespace tamor
