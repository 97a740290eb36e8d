// A settings file's bytes as the library reads them: decoded as UTF-8 (malformed sequences
// replaced), then mapped by the JSON reader and the YAML reader. Each may refuse the text by
// throwing; neither may crash, and what one accepts has its log settings.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

#include "rxlib/settings/json_settings_reader.h"
#include "rxlib/settings/settings.h"
#include "rxlib/settings/utf8_text.h"
#include "rxlib/settings/yaml_settings_reader.h"

namespace {

void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamor;
    const std::string text = Utf8Text::decode(std::span<const uint8_t>(data, size));
    require(text.size() <= size * 3);
    static const std::shared_ptr<const Settings> base = Settings::defaults();
    try {
        require(JsonSettingsReader::read(text, *base)->logSettings != nullptr);
    } catch (const std::exception&) {
    }
    try {
        require(YamlSettingsReader::read(text, *base)->logSettings != nullptr);
    } catch (const std::exception&) {
    }
    return 0;
}
