/*
 * Queues faults for the emulated printer until a matching USB command or card step takes them.
 * Both plans search in the order of adding, under a mutex, and drop a used-up fault unless it is
 * persistent.
 */
#include "qvemu/faults.h"

#include <algorithm>

namespace qvemu {

void UsbFaultPlan::Add(const UsbFault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(fault);
}

void UsbFaultPlan::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

std::vector<UsbFault> UsbFaultPlan::Take(uint8_t opcode)
{
    constexpr uint8_t kRequestSense = 0x03;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<UsbFault> taken;
    for (auto it = pending_.begin(); it != pending_.end();) {
        bool matches = it->opcode < 0 || it->opcode == opcode;
        if (it->kind == UsbFaultKind::FailRequestSense) matches = matches && opcode == kRequestSense;
        // One fault of each kind per command: of two equal faults queued, the second waits for the
        // next matching command.
        bool kindTaken = std::any_of(taken.begin(), taken.end(), [&](const UsbFault& f) { return f.kind == it->kind; });
        if (!matches || kindTaken) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        it = it->persistent ? it + 1 : pending_.erase(it);
    }
    return taken;
}

void CardFaultPlan::Add(const PrinterFault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(fault);
}

void CardFaultPlan::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

std::optional<PrinterFault> CardFaultPlan::Take(CardStep step, uint32_t card)
{
    // These two steps never take a card fault, not even one set for any step.
    if (step == CardStep::RequestSense || step == CardStep::Connect) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((it->step != CardStep::Any && it->step != step) || (it->card != 0 && it->card != card)) continue;
        if (it->skip > 0) {
            // Uses up one skip and goes on to later faults; with skip 2, the third match reached
            // here is the first to fire.
            --it->skip;
            continue;
        }
        PrinterFault fault = *it;
        // A count of 3 fires three times, 0 or 1 once; a persistent fault leaves its count
        // untouched.
        if (!it->persistent && it->count-- <= 1) pending_.erase(it);
        return fault;
    }
    return std::nullopt;
}

}  // namespace qvemu
