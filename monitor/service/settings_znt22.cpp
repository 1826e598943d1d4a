/*
 * Supplies the TCP/IP build's service, pipe, program and display names.
 */
#include "build_settings.h"

const JvBuildSettings kJvBuild = {u"QV-3200NPMM", u"QV-3200NPMMRivIZPipe", u"ZNT22PM_SV",
                                  u"QV-3200 TCP/IP Port Monitor Manager"};
