// The example host's tour of the library: its steps, and how they print and check.
#pragma once

#include <cstdint>
#include <string>

#include "SampleFileSource.h"

namespace Example {

// Prints one line of output, whole, from any thread.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The host's print procedure for the library's log lines: prints each whole line after
// "  library log | ".
void libraryLog(const char* text);
// How many of the library's log lines said "not in timetable" so far.
int timetableWarnings();

// One step of the tour. Its checks print what did not hold; the step passes when all did.
class Step {
public:
    explicit Step(const char* title);
    // Prints "  FAILED: ..." when ok is false; returns ok.
    bool check(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool passed() const { return m_passed; }
    const char* title() const { return m_title; }

private:
    const char* m_title;
    bool m_passed = true;
};

// The generous limit of every wait for something another thread reports.
const int kWaitLimitMs = 15000;

// The recordings the file steps play: camera 1 and camera 2, each a list of two files
// of four seconds with a gap of four seconds between them.
struct Recordings {
    int64_t start;       // seconds since 1970 at which the first file of each list begins
    int videoFrames;     // per file
    std::string cam1[2];
    std::string cam2[2];
};

class SimulatedCameraFactory;

// Whether the thread registry lists the refresh thread of the sync groups.
bool refreshThreadRuns();

void liveChannel(Step& step, SimulatedCameraFactory& camera);
void oneRecording(Step& step, SampleFileSourceFactory& files);
void listWithGap(Step& step, SampleFileSourceFactory& files, const Recordings& recordings);
void twoListsInStep(Step& step, SampleFileSourceFactory& files, const Recordings& recordings);

}  // namespace Example
