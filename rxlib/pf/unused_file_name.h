#pragma once

#include <optional>
#include <string>

namespace tamor {

// A name for a new file in directory that no existing file has: name itself when it is free,
// else name with "_1", "_2", ... put before its extension ("tamorlib_trace_x.dat" becomes
// "tamorlib_trace_x_1.dat"). A file counts as existing when the platform can open it for
// reading. Files written by the library must never replace one written before (two traces
// finished within one second, a stream id used again after the library was initialised anew).
std::string unusedFileName(const std::optional<std::string>& directory, const std::string& name);

}  // namespace tamor
