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

}  // namespace qvemu
