/*
 * Prints each log line to standard output with its line feed, flushing right after.
 */
#include "rxlib/logging/log_printer.h"

#include <cstdio>
#include <string>

namespace tamor {

void StdLogPrinter::log(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tamor
