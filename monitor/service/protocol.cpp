// The headers of every request and response on the service pipe and on message-server pipes.
#include <cstring>

#include "service_internal.h"

// Stamps request and response headers and checks them again on arrival. Each kind has its own pair
// of magic numbers around a size field, and the init functions clear the whole structure first, so
// fields a caller does not set are zero.
void CjvInitMsgHeader(JV_MSG_HEADER* header)
{
    std::memset(header, 0, sizeof(*header));
    header->magic = JV_MSG_MAGIC_HEAD;
    header->headerSize = sizeof(JV_MSG_HEADER);
    header->magicTail = JV_MSG_MAGIC_TAIL;
}

void CjvInitMsgResponseHeader(JV_SERVER_REGISTER_RESPONSE* header)
{
    std::memset(header, 0, sizeof(*header));
    header->magic = JV_RESPONSE_MAGIC_HEAD;
    header->headerSize = sizeof(JV_SERVER_REGISTER_RESPONSE);
    header->magicTail = JV_RESPONSE_MAGIC_TAIL;
}

int CjvCheckMsgHeader(JV_MSG_HEADER* header)
{
    // Null fails like a mismatch and sets JVERR_BAD_HEADER; success leaves the last error alone.
    if (header != nullptr && header->magic == JV_MSG_MAGIC_HEAD && header->headerSize == sizeof(JV_MSG_HEADER) &&
        header->magicTail == JV_MSG_MAGIC_TAIL)
        return 1;
    CjvSetLastError(JVERR_BAD_HEADER);
    return 0;
}

int CjvCheckMsgResponseHeader(JV_SERVER_REGISTER_RESPONSE* header)
{
    if (header != nullptr && header->magic == JV_RESPONSE_MAGIC_HEAD &&
        header->headerSize == sizeof(JV_SERVER_REGISTER_RESPONSE) && header->magicTail == JV_RESPONSE_MAGIC_TAIL)
        return 1;
    CjvSetLastError(JVERR_BAD_HEADER);
    return 0;
}
