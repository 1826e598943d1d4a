// A card job engine for tests: it records what the core hands it (the job start, each card run
// with the bytes of both spool files and the records parsed from them) and fails on request.
#pragma once

#include <string>
#include <vector>

#include "portmon.h"

namespace pmtest {

struct ParsedRecord {
    DWORD type;
    DWORD size;
    std::vector<BYTE> bytes;
    bool operator==(const ParsedRecord&) const = default;
};

struct CardRun {
    std::vector<BYTE> fileA, fileB;  // the spool files as the card found them
    std::vector<ParsedRecord> front, back;
    BYTE cardFlags;
    DWORD frontPlanes, backPlanes, dataRecords;
    BYTE uvSelection, uvPosition;
    bool operator==(const CardRun&) const = default;
};

struct EngineLog {
    std::vector<std::u16string> starts;  // port names
    std::vector<CardRun> runs;
    int ends = 0;
    // Faults: the run with this 1-based number fails; with `again` it asks to be run again once.
    int failRun = 0;
    bool again = false;
    DWORD failError = ERROR_GEN_FAILURE;
};

EngineLog& Engine();
void ResetEngine();

}  // namespace pmtest
