// The settings that make one module of the library differ from another built from the same
// source: each module compiles exactly one definition of kJvBuild.
#pragma once

#include "windows.h"

struct JvBuildSettings {
    LPCWSTR serviceName;
    LPCWSTR servicePipeName;
    LPCWSTR serviceProgram;
    LPCWSTR serviceDisplayName;
};

extern const JvBuildSettings kJvBuild;
