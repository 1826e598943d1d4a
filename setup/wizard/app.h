// The wizard library's one application object: the setup information model and the
// setup-support binding of the current call of the entry, null outside it.
#pragma once

#include "setupinfo.h"
#include "support.h"

class CWinApp {};

class CVLSetupApp : public CWinApp {
public:
    SetupInformation* information = nullptr;
    SupportLibrary* support = nullptr;
};

CVLSetupApp& TheApp();
