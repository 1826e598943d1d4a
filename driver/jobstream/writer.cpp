// The record writer: one head, then the payload, through whatever sink the caller gives.
#include "jobstream.h"

namespace jobstream {

bool WriteRecord(const RecordSink& sink, DWORD type, const void* payload, DWORD length, DWORD value)
{
    const JobRecordHeader head = {type, length, 0, 0, value};
    if (!sink(&head, sizeof(head))) return false;
    if (payload == nullptr || length == 0) return true;
    return sink(payload, length);
}

}  // namespace jobstream
