// Lines for standard error that the journal files at their level. When
// systemd connects standard error to the journal it says so in
// JOURNAL_STREAM ("DEVICE:INODE" of that stream); lines then start with a
// syslog priority, "<3>" error, "<4>" warning, "<6>" information, which the
// journal takes off and keeps as the entry's level. Elsewhere (a terminal, a
// file, a test's pipe) they stay plain.
#pragma once

#include <string>
#include <string_view>

namespace tessor::platform {

enum EPriority { PRIORITY_ERROR = 3, PRIORITY_WARNING = 4, PRIORITY_INFO = 6 };

// True when standard error is the stream JOURNAL_STREAM names; read once.
bool StderrIsJournal();
// Pure: the text to write for one line (line without its line end).
std::string FormatStderrLine(EPriority priority, std::string_view line, bool journal);
// Writes one whole line to standard error, with its priority when the
// journal reads it. Any thread; no allocation when the line fits 1 KiB.
void WriteStderrLine(EPriority priority, std::string_view line);

}  // namespace tessor::platform
