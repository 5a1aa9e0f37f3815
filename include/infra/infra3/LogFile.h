// The log file and the "logfilter" command that controls logging at run time.
//
// setLogFilter takes the words after "logfilter" (argv[0] is the option): it sets the
// print level, module switches, header fields, module statistics, the log path, the
// size limit and how log files turn over. It logs nothing and reports nothing: a word
// it does not know, a wrong count or a missing (or null) value changes nothing. With
// no words, or the one word "-h", it prints its usage on standard output.
//
// The option words (argv[0]) and their values; "on" and "off" in any case:
//   -loglevel N                      print level: 0 nothing, 1 fatal, 2 error, 3 warn,
//                                    4 info, 5 trace, 6 debug
//   -logmodule NAME on|off           one module's lines on or off (and module switches on)
//   -logmodule on|off                every module's lines on or off
//   -logtime on|off, -logthread on|off, -logversion on|off
//                                    the time, thread id and version in the line header
//   -logfunction on|off              the function name in the line header
//   -logmodulestatistics on|off      per-module byte counts
//   -logpath PATH                    the log file (an empty path stops it)
//   -logsize KB                      the size limit in KiB
//   -logsavesetting bysize KB N      turn the file over at KB KiB, keep N old files
//   -logsavesetting byday on|off N   turn the file over when the date changes, keep N
//   -logsavesetting none             the old way: empty the file at the size limit
//
// The log file (no file until a path is set): every printed line is appended and
// flushed at once. In the old way (initial) the file is emptied when it reaches the
// size limit; in the new way it is moved to "<path>_yyyy-mm-dd_<index>" when it reaches
// the limit or the date changes, and the oldest such file beyond the maximum count is
// removed. Only files named that way are ever counted or removed; a file that holds
// nothing is never moved aside nor counted, and a path that is no regular file (a
// directory, a device) is never moved. A line that cannot be written (a full disk) is
// lost and does not count toward the size limit; the first such failure prints
// "[<source>:<line>]fwrite faild,errno:%d, errmesg:%s" once on standard output, again
// only after lines went out in between. Any thread may run the command and log at the
// same time; the settings are taken under the log file's lock.
#pragma once

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {

SC_API void setLogFilter(int argc, char** argv);

// Closes the open log file; the next line opens the file at the current path again.
SC_API void closeLogFile();

}  // namespace Infra
}  // namespace General
