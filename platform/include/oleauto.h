// Automation strings and booleans: BSTR, a length-prefixed UTF-16 string that also ends with a
// NUL, owned by whoever the interface says. Written for this project.
#pragma once

#include "objbase.h"

typedef WCHAR* BSTR;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

QVAPI BSTR SysAllocString(LPCWSTR text);
QVAPI BSTR SysAllocStringLen(LPCWSTR text, UINT length);
QVAPI void SysFreeString(BSTR text);
QVAPI UINT SysStringLen(BSTR text);
