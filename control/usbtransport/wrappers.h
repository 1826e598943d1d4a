// Bulk-only wrappers: the 31-byte command wrapper on pipe 02h and the 13-byte status wrapper on
// pipe 81h, little-endian.
#pragma once

#include <cstddef>
#include <cstring>

#include "windows.h"

namespace usbtransport {

constexpr UCHAR kPipeOut = 0x02;
constexpr UCHAR kPipeIn = 0x81;

#pragma pack(push, 1)
struct CommandBlockWrapper {
    BYTE signature[4];
    DWORD tag;
    DWORD dataTransferLength;
    BYTE flags;
    BYTE lun;
    BYTE commandBlockLength;
    BYTE commandBlock[16];
};
struct CommandStatusWrapper {
    BYTE signature[4];
    DWORD tag;
    DWORD residue;
    BYTE status;
};
#pragma pack(pop)
static_assert(sizeof(CommandBlockWrapper) == 31);
static_assert(offsetof(CommandBlockWrapper, flags) == 12);
static_assert(offsetof(CommandBlockWrapper, commandBlock) == 15);
static_assert(sizeof(CommandStatusWrapper) == 13);
static_assert(offsetof(CommandStatusWrapper, status) == 12);

constexpr DWORD kWrapperLength = sizeof(CommandBlockWrapper);
constexpr DWORD kStatusLength = sizeof(CommandStatusWrapper);
constexpr BYTE kCommandSignature[4] = {0x55, 0x53, 0x42, 0x43};  // "USBC"
constexpr BYTE kStatusSignature[4] = {0x55, 0x53, 0x42, 0x53};   // "USBS"
constexpr BYTE kWrapperFlagDataIn = 0x80;

inline CommandBlockWrapper MakeCommandWrapper(DWORD tag, DWORD length, bool dataIn, const BYTE* block,
                                              BYTE blockLength)
{
    CommandBlockWrapper wrapper{};
    std::memcpy(wrapper.signature, kCommandSignature, 4);
    wrapper.tag = tag;  // the platform is little-endian, as the wrapper is
    wrapper.dataTransferLength = length;
    wrapper.flags = dataIn ? kWrapperFlagDataIn : 0;
    wrapper.commandBlockLength = blockLength;
    std::memcpy(wrapper.commandBlock, block, blockLength);
    return wrapper;
}

// A status wrapper is recognised by its signature and tag (its first 8 bytes).
inline bool IsStatusWrapperFor(const BYTE* packet, DWORD tag)
{
    BYTE expected[8];
    std::memcpy(expected, kStatusSignature, 4);
    std::memcpy(expected + 4, &tag, 4);
    return std::memcmp(packet, expected, 8) == 0;
}
inline bool HasStatusSignature(const BYTE* packet) { return std::memcmp(packet, kStatusSignature, 4) == 0; }

}  // namespace usbtransport
