// Packet buffers: a buffer is never handed out while someone still holds it, buffers let go of
// are used again, and buffers outlive the pool that made them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "packet_buffers.h"

namespace {

using qvemu::PacketBuffers;

constexpr size_t kPlane = 2751644;

void Fill(uint8_t* buffer, size_t size, uint8_t value) { std::memset(buffer, value, size); }
bool Holds(const uint8_t* buffer, size_t size, uint8_t value)
{
    for (size_t i = 0; i < size; ++i)
        if (buffer[i] != value) return false;
    return true;
}

// Held buffers (as the recording holds every plane of a job) are each their own memory, however
// many are taken while the buffer made ahead is being made.
TEST(PacketBuffers, HeldBuffersAreNeverHandedOutAgain)
{
    PacketBuffers buffers;
    std::vector<std::shared_ptr<uint8_t>> held;
    std::set<const uint8_t*> seen;
    for (int i = 0; i < 12; ++i) {
        std::shared_ptr<uint8_t> buffer = buffers.Take(kPlane);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(seen.insert(buffer.get()).second) << "buffer " << i << " is one still held";
        Fill(buffer.get(), kPlane, uint8_t(i + 1));
        held.push_back(std::move(buffer));
    }
    for (size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(Holds(held[i].get(), kPlane, uint8_t(i + 1))) << i;
}

// A buffer the recording lets go of (a test clearing it) is used again instead of new memory:
// new memory comes zeroed, a buffer used again still holds what it held.
TEST(PacketBuffers, BuffersLetGoOfAreUsedAgain)
{
    PacketBuffers buffers;
    for (int round = 0; round < 5; ++round) {
        const uint8_t marker = uint8_t(0x40 + round);
        {
            std::shared_ptr<uint8_t> used = buffers.Take(kPlane);
            ASSERT_NE(used, nullptr);
            Fill(used.get(), kPlane, marker);
        }
        // At most one other buffer (the one made ahead) is waiting beside it.
        std::shared_ptr<uint8_t> first = buffers.Take(kPlane), second = buffers.Take(kPlane);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(Holds(first.get(), kPlane, marker) || Holds(second.get(), kPlane, marker)) << round;
    }
}

TEST(PacketBuffers, ABufferAsksForAtLeastItsSizeAndSizesMayChange)
{
    PacketBuffers buffers;
    for (size_t size : {kPlane, size_t(1) << 20, kPlane * 2, size_t(4096), kPlane}) {
        std::shared_ptr<uint8_t> buffer = buffers.Take(size);
        ASSERT_NE(buffer, nullptr) << size;
        Fill(buffer.get(), size, 0xA5);  // writes every byte asked for; ASan or a fault otherwise
        EXPECT_TRUE(Holds(buffer.get(), size, 0xA5)) << size;
    }
}

// The recording keeps its planes after the network front (and its pool) has gone.
TEST(PacketBuffers, BuffersOutliveThePool)
{
    std::shared_ptr<uint8_t> kept;
    {
        PacketBuffers buffers;
        kept = buffers.Take(kPlane);
        ASSERT_NE(kept, nullptr);
        Fill(kept.get(), kPlane, 0x3C);
        buffers.Take(kPlane);  // let go of at once, while the pool still runs
    }
    EXPECT_TRUE(Holds(kept.get(), kPlane, 0x3C));
    kept.reset();  // given back to a pool that has stopped: unmapped, no leak
}

}  // namespace
