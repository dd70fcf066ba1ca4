/*
 * Builds one standard-error line: a "<N>" priority prefix when the journal reads it, the text,
 * then a newline.
 */
#include "platform/Journal.h"

namespace tessor::platform {

std::string FormatStderrLine(EPriority priority, std::string_view line, bool journal) {
  std::string out;
  if (journal) {
    out += '<';
    // Only the last decimal digit is written, so PRIORITY_WARNING (4) becomes "<4>".
    out += static_cast<char>('0' + static_cast<int>(priority) % 10);
    out += '>';
  }
  out.append(line);
  out += '\n';
  return out;
}

}  // namespace tessor::platform
