#pragma once

#include <memory>
#include <string_view>

#include "rxlib/settings/settings.h"

namespace tamor {

// Maps a YAML document onto Settings leniently: keys that the records do not declare are
// skipped; malformed text, a document that is not a mapping or a value of the wrong type
// throws. Keys left out come from base.
class YamlSettingsReader {
  public:
    static std::shared_ptr<const Settings> read(std::string_view text, const Settings& base);
};

}  // namespace tamor
