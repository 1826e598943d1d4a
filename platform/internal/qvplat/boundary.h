// The exception boundary of the platform. Callers of an exported function are C and Windows code
// that knows only results and last errors, and an exception crossing into them ends the process.
// So every exported function that allocates, converts or builds strings, or calls back into a
// module, is a function-try-block whose handler gives the function's documented failure:
//
//     QVAPI BOOL SomeFunctionW(...)
//     try {
//         ...
//     } catch (...) {
//         return qvplat::Failed(FALSE);          // result and last error
//     }
//
// and, for the functions whose result is the error itself, `return qvplat::ErrorFromException();`.
#pragma once

#include <cxxabi.h>

#include <new>

#include "windows.h"

namespace qvplat {

// Inside a handler: the Windows error the exception being handled stands for, memory that could
// not be had or a request the function could not size (a length or position out of range).
// The unwinding of a thread that ends itself (ExitThread) is no error and goes on through; it
// carries no C++ object, so its handler's reference is null by design, which the sanitizer is
// told.
__attribute__((no_sanitize("null"))) inline DWORD ErrorFromException()
{
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INVALID_PARAMETER;
    }
}

// Inside a handler: sets that error as the last error and answers the function's failure result.
template <typename Result>
Result Failed(Result failure)
{
    SetLastError(ErrorFromException());
    return failure;
}

}  // namespace qvplat
