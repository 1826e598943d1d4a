/*
 * Supplies the USB build's service, pipe, program and display names.
 */
#include "build_settings.h"

const JvBuildSettings kJvBuild = {u"QV-4100UPMM", u"QV-4100UPMMRivIZPipe", u"ZNT25PM_SV",
                                  u"QV-4100 USB Port Monitor Manager"};
