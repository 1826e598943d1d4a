// The record reader: heads and payloads reassembled across pieces of any size, each head checked
// before its payload is taken, so a damaged length never makes the reader allocate or wait for
// more than a record can hold.
#include <algorithm>
#include <cstring>

#include "jobstream.h"

namespace jobstream {

namespace {

// The type comes first because the valid lengths depend on it. Only a UV plane may carry a nonzero
// value.
ReadError CheckHead(const JobRecordHeader& head)
{
    if (!IsKnownType(head.type)) return ReadError::UnknownType;
    if (!IsValidLength(head.type, head.length)) return ReadError::BadLength;
    if (head.reserved1 != 0 || head.reserved2 != 0 || (head.type != JR_UV_PLANE && head.value != 0))
        return ReadError::ReservedNotZero;
    return ReadError::None;
}

}  // namespace

bool RecordReader::Feed(const void* bytes, size_t size)
{
    // After a bad head the start of the next record is unknown, so nothing more is accepted.
    if (error_ != ReadError::None) return false;
    const BYTE* in = static_cast<const BYTE*>(bytes);
    while (size > 0) {
        if (!inPayload_) {
            size_t take = std::min(size, sizeof(headBytes_) - headFill_);
            std::memcpy(headBytes_ + headFill_, in, take);
            headFill_ += take;
            in += take;
            size -= take;
            // The piece ran out inside the head; headFill_ keeps the progress for the next call.
            if (headFill_ < sizeof(headBytes_)) break;
            headFill_ = 0;
            current_ = {};
            std::memcpy(&current_.head, headBytes_, sizeof(current_.head));
            error_ = CheckHead(current_.head);
            if (error_ != ReadError::None) return false;
            payloadLeft_ = current_.head.length;
            if (keepPayloads_) current_.payload.reserve(payloadLeft_);
            inPayload_ = true;
        }
        // Runs in the same pass as the head, so a record of length 0 is finished even when its
        // head ends the piece.
        size_t take = std::min(size, payloadLeft_);
        if (keepPayloads_) current_.payload.insert(current_.payload.end(), in, in + take);
        in += take;
        size -= take;
        payloadLeft_ -= take;
        if (payloadLeft_ == 0) {
            inPayload_ = false;
            done_.push_back(std::move(current_));
            // A moved-from record has unspecified contents, so it is reset before reuse.
            current_ = {};
        }
    }
    return true;
}

// The swap leaves done_ empty, so each record is handed out once. Records finished before an error
// can still be taken.
std::vector<Record> RecordReader::Take()
{
    std::vector<Record> out;
    out.swap(done_);
    return out;
}

std::vector<Record> ReadStream(const void* bytes, size_t size, ReadError* error, bool* complete)
{
    RecordReader reader;
    reader.Feed(bytes, size);
    if (error != nullptr) *error = reader.Error();
    // A stream cut inside a record raises no error, so the boundary is tested too.
    if (complete != nullptr) *complete = reader.Error() == ReadError::None && reader.AtBoundary();
    return reader.Take();
}

}  // namespace jobstream
