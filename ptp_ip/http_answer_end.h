// Where a description server's HTTP answer ends. A camera may keep the connection open after
// answering (HTTP/1.1 keep-alive), so the exchange cannot wait for the close to know it has the
// whole answer.
#pragma once

#include <string_view>

// True when `received` (the bytes so far, from the status line on) holds a whole answer: the
// headers and then as many body bytes as Content-Length says, or a chunked body up to its last
// chunk and the empty line after any trailers. An answer that states neither, or whose framing
// cannot be read, ends only when the camera closes (false).
bool httpAnswerComplete(std::string_view received);

// True when `received` holds the headers and some of the body of an answer that states neither
// chunks nor a length that can be read: nothing but the camera's close can tell that it is whole.
bool httpAnswerEndsOnlyAtClose(std::string_view received);
