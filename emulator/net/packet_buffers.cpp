#include "packet_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <iterator>
#include <vector>

namespace qvemu {

namespace {

// Two kept buffers let a run of packets that are recorded and then let go of (one in the
// recording while the next arrives) reuse the same memory without making any.
constexpr size_t kKeptBuffers = 2;

size_t PageRounded(size_t size)
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

void* MapPopulated(size_t size)
{
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

struct Kept {
    void* memory;
    size_t size;
};

}  // namespace

struct PacketBuffers::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Kept> kept;  // at most kKeptBuffers
    size_t wanted = 0;       // the size of the last buffer asked for: the one made ahead has it
    bool stopping = false;

    // From the last owner of a buffer: kept for the next packet, or unmapped.
    void Give(void* memory, size_t size)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!stopping && size >= wanted && kept.size() < kKeptBuffers) {
                kept.push_back({memory, size});
                return;
            }
        }
        ::munmap(memory, size);
    }

    void MakeAhead()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || (kept.empty() && wanted > 0); });
            if (stopping) return;
            const size_t size = wanted;
            lock.unlock();
            void* memory = MapPopulated(size);
            lock.lock();
            if (memory == nullptr) {
                // Out of memory: the next Take asks again rather than this thread trying on.
                wanted = 0;
                continue;
            }
            if (!stopping && kept.empty() && size >= wanted) {
                kept.push_back({memory, size});
                continue;
            }
            lock.unlock();
            ::munmap(memory, size);
            lock.lock();
        }
    }
};

PacketBuffers::PacketBuffers() : shared_(std::make_shared<Shared>()) {}

PacketBuffers::~PacketBuffers()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    if (maker_.joinable()) maker_.join();
    std::vector<Kept> kept;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        kept.swap(shared_->kept);
    }
    for (const Kept& k : kept) ::munmap(k.memory, k.size);
}

std::shared_ptr<uint8_t> PacketBuffers::Take(size_t size)
{
    const size_t rounded = PageRounded(size > 0 ? size : 1);
    // Started with the first large packet: most fronts never see one.
    if (!maker_.joinable()) maker_ = std::thread([shared = shared_] { shared->MakeAhead(); });
    Kept taken{nullptr, 0};
    std::vector<Kept> unfit;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // The buffer let go of last is the one most likely still in the processor's caches.
        for (auto it = shared_->kept.rbegin(); it != shared_->kept.rend(); ++it) {
            if (it->size >= rounded) {
                taken = *it;
                shared_->kept.erase(std::next(it).base());
                break;
            }
        }
        // Kept buffers too small for what packets now need would only stop one being made ahead.
        if (taken.memory == nullptr) unfit.swap(shared_->kept);
        shared_->wanted = rounded;
    }
    shared_->changed.notify_one();
    for (const Kept& k : unfit) ::munmap(k.memory, k.size);
    if (taken.memory == nullptr) {
        taken = {MapPopulated(rounded), rounded};
        if (taken.memory == nullptr) return nullptr;
    }
    return std::shared_ptr<uint8_t>(static_cast<uint8_t*>(taken.memory),
                                    [shared = shared_, size = taken.size](uint8_t* memory) { shared->Give(memory, size); });
}

}  // namespace qvemu
