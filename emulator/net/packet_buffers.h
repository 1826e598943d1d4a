// Buffers for large packets (image planes): each is handed out with its pages already in place,
// because a fresh buffer faults a page at a time while the socket copies into it, which costs the
// emulator more than the copy itself. One buffer is kept ready ahead, made on a thread of its own
// while the printer waits for the next packet; a buffer the recording lets go of becomes that
// ready one when none is waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace qvemu {

class PacketBuffers {
public:
    PacketBuffers();
    ~PacketBuffers();  // buffers still held elsewhere stay valid until their last owner lets go
    PacketBuffers(const PacketBuffers&) = delete;
    PacketBuffers& operator=(const PacketBuffers&) = delete;

    // A writable buffer of at least `size` bytes, owned by whoever holds the pointer; null when
    // the memory cannot be had. Called from one thread at a time.
    std::shared_ptr<uint8_t> Take(size_t size);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread maker_;
};

}  // namespace qvemu
