// The umbrella header: what <windows.h> brings in for this system.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winnls.h"
#include "winreg.h"
#include "qvwstr.h"
#include "securitybaseapi.h"
#include "namedpipeapi.h"
#include "processthreadsapi.h"
#include "winsvc.h"
