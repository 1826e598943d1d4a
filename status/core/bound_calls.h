// Calls into the control libraries, each function bound by name at its first call.
#pragma once

#include "common.h"

#define QV_USB(function) (reinterpret_cast<decltype(&function)>(::Common::UsbFunction(#function)))
#define QV_NET(function) (reinterpret_cast<decltype(&function)>(::Common::NetFunction(#function)))
