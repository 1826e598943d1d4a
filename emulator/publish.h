// What the emulated printer program tells its host while it runs: one JSON line on stdout per
// card command, image plane and ejected card (progress for a host program), each plane also as a
// raw file in a folder, and at the end every card with its passes.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qvemu/emulator.h"

namespace qvemu {

class Publisher {
public:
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
    Emulator& emulator_;
    std::string folder_;
    FILE* out_;
    size_t commands_ = 0, planes_ = 0, ejected_ = 0;
    std::vector<size_t> planeSizes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A card step by its name in the events ("image", "print", "retransfer+eject", ...), both ways.
const char* CardStepName(CardStep step);
bool CardStepByName(const std::string& name, CardStep& step);

}  // namespace qvemu
