// The spooler's record of calls (QvSpoolerCalls in qvspooler.h), for areas that act for the
// spooler: the bidirectional objects record each request they send.
#pragma once

#include <string>

namespace qvspool {

void RecordSpoolerCall(const std::u16string& call, const std::u16string& detail);

}  // namespace qvspool
