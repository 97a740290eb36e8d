// Date texts and scan formats from a caller, and stored values of any bit pattern.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "xp/XpDateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= sizeof(double)) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        XpDateTime dt(value);
        (void)dt.GetDateTimeString();
        (void)dt.GetLocalizedDateTimeString();
        (void)static_cast<long>(dt);
        XpDateTimeSpan span(value);
        (void)span.GetTotalSeconds();
        (void)(dt + span).GetDayOfYear();
    }
    // Text and format, split at the first NUL byte.
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string text = all.substr(0, cut);
    const std::string format = cut == std::string::npos ? "%d-%d-%d %d:%d:%d" : all.substr(cut + 1);
    XpDateTime parsed;
    parsed.FromString(XpStringT<char>(text.c_str()), XpStringT<char>(format.c_str()));
    (void)parsed.GetDateString();
    return 0;
}
