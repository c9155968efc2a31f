// Outside text on its way into a log line: a request's payload, a script's
// output. A line feed or carriage return in it would start what looks like a
// new log line of the daemon's own, and other control bytes can garble a
// terminal that shows the log, so control characters are written as escapes:
// \n, \r and \t, and \xHH for the other bytes below 0x20 and for 0x7f. Every
// other byte, UTF-8 included, is kept as it is (a backslash too, so that text
// without control characters is logged unchanged).
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace dravink {

// text with its control characters escaped. Throws std::bad_alloc when
// memory runs out.
std::string log_text_escape(std::string_view text);

}  // namespace dravink
