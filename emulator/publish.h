// What the emulated printer program tells its host while it runs: one JSON line on stdout per
// card command, image plane (with the CRC-32 of its bytes) and ejected card (progress for a host
// program), the first planes also as raw files in a folder, and at the end every card with its
// passes.
//
// Lines go out as soon as the printer records what they tell, so that a host timing the printer
// by them sees it answer when it answered. Plane files are written behind the lines on a thread
// of their own (a plane is megabytes), each under a passing name and then renamed: a plane's file
// exists whole or not at all, and every file exists once the "stopped" line is out.
//
// However many cards the printer takes, what it keeps stays bounded: a plane's bytes are let go
// of once its line is out and its file (if any) written, and files are written only for the
// first kMostPlaneFiles planes: the first card's, whatever its sides and passes, and as a rule a
// few copies' more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvemu/emulator.h"

namespace qvemu {

class Publisher {
public:
    static constexpr size_t kMostPlaneFiles = 16;  // a card's two sides of seven planes each fit

    // Planes go to `folder` as "plane-<index>.bin" (<index> into the recording).
    Publisher(Emulator& emulator, std::string folder, FILE* out);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    void Start();
    // Publishes what is left, then a last "stopped" line with every card.
    void Stop();

private:
    void Poll();
    void WriteFiles();
    Emulator& emulator_;
    std::string folder_;
    FILE* out_;
    size_t commands_ = 0, planes_ = 0, ejected_ = 0;
    std::vector<size_t> planeSizes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Plane files not yet written, oldest first.
    struct PendingFile {
        std::string name;
        size_t index;  // into the recording
        SharedBytes data;
    };
    std::mutex filesMutex_;
    std::condition_variable filesChanged_;
    std::deque<PendingFile> files_;
    bool filesEnd_ = false;
    bool writeFailed_ = false;  // the writer's own
    std::thread writer_;
};

// A card step by its name in the events ("image", "print", "retransfer+eject", ...), both ways.
const char* CardStepName(CardStep step);
bool CardStepByName(const std::string& name, CardStep& step);

}  // namespace qvemu
