// Plane operations cut into parts for the machine's cores, run by the process's pool of workers
// beside the composing thread.
#include <algorithm>

#include "composition.h"
#include "qvparts.h"

namespace render {

namespace {

constexpr int kMaxThreads = 8;  // beyond this the planes' memory, not the cores, sets the pace
// Parts per thread: a thread the system holds back for a while (the machine is shared) holds up
// the job by a part of this size only, while the others take what is left.
constexpr size_t kPartsPerThread = 4;

}  // namespace

void ForParts(size_t count, size_t grain, const std::function<void(size_t, size_t)>& work)
{
    const size_t threads = std::min<size_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), kMaxThreads);
    if (threads <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    const size_t parts = std::max<size_t>(1, std::min(threads * kPartsPerThread, count / std::max<size_t>(grain, 1)));
    if (parts <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    QvRunParts(parts, threads, [&](size_t part) {
        const size_t begin = count * part / parts;
        const size_t end = count * (part + 1) / parts;
        if (begin < end) work(begin, end);
    });
}

}  // namespace render
