/*
 * Holds the one application object, built on TheApp()'s first call.
 */
#include "app.h"

CVLSetupApp& TheApp()
{
    static CVLSetupApp theApp;
    return theApp;
}
