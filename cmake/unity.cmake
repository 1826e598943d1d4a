# QV_UNITY: unity builds, which CI turns on. A library's files are compiled eight to a source and
# a test program's all in one (qv_test), so that the headers and templates they share are parsed,
# instantiated and compiled once per source instead of once per file. Off by default: an edit to
# one file then recompiles all its neighbours in the same source.
option(QV_UNITY "Compile the modules and test programs as unity sources" OFF)
if(QV_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# Files compiled on their own in a unity build: their file-local names (helpers in an anonymous
# namespace) clash with a neighbour's, or they include host headers (X11, sockets) whose macros
# and names clash with the Windows ones.
set(QV_UNITY_ALONE
  control/net/requests.cpp
  control/net/test_peers.cpp
  control/usbcmd/buffers.cpp
  driver/render/area_test.cpp
  driver/render/erase_test.cpp
  driver/render/escape_test.cpp
  driver/ui/dialogs_uv.cpp
  driver/ui/pages_units.cpp
  emulator/net/discovery.cpp
  emulator/net/front.cpp
  emulator/net/net_printer.cpp
  emulator/net/packet_buffers.cpp
  emulator/net/transactions.cpp
  emulator/usb/bus_device.cpp
  monitor/port/cardengine.cpp
  monitor/port/docport.cpp
  monitor/port/plugins.cpp
  monitor/port/reassemble.cpp
  monitor/port/spoolfiles.cpp
  monitor/service/listener.cpp
  monitor/service/manager.cpp
  monitor/service/server.cpp
  monitor/service/session.cpp
  monitor/service/setup_test.cpp
  monitor/service/watch.cpp
  platform/files/names.cpp
  platform/files/version.cpp
  platform/gdi/raster_test.cpp
  platform/ini/profile.cpp
  platform/iphlpapi/adapters.cpp
  platform/iphlpapi/interfaces.cpp
  platform/pipes/pipes.cpp
  platform/security/security.cpp
  platform/services/scm.cpp
  platform/spooler/notify.cpp
  platform/spooler/portjob.cpp
  platform/spooler/ports.cpp
  platform/testsupport/netns_fixture.cpp
  platform/ui/listbox.cpp
  platform/ui/look.cpp
  platform/ui/look_test.cpp
  platform/ui/shell.cpp
  platform/ui/ui_test.cpp
  platform/ui/x11.cpp
  platform/usb/bus.cpp
  platform/usb/connection.cpp
  platform/winsock/bsd.cpp
  setup/launcher/launcher_test.cpp
  setup/wizard/install.cpp
  setup/wizard/ipages.cpp
  setup/wizard/outcome_test.cpp
  setup/wizard/progress_test.cpp
  setup/wizard/uninstall.cpp
  setup/wizard/uninstall_test.cpp
  setup/wizard/upages.cpp
  tools/desktop/qvxshot.cpp
  tools/qvprint/ports.cpp
)

# Archives compiled as unity sources all the same (see qv_unity_apply).
set(QV_UNITY_ARCHIVES qvemulator qvprintjob qvrender qvstatuscore qvstatusmain)

# Applies QV_UNITY_ALONE in every folder, since a file may be compiled into targets of several.
function(qv_unity_apply)
  if(NOT QV_UNITY)
    return()
  endif()
  qv_folders(folders)
  # Archives stay a member per file: a module links only the members it needs, and some members
  # need names that only some of the modules define (the port monitors' kPmNames, kPmUi). The
  # archives of QV_UNITY_ARCHIVES are batched all the same: every member's needs are met wherever
  # the archive is linked, and their files are many and small beside the headers they share.
  qv_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT target IN_LIST QV_UNITY_ARCHIVES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  list(TRANSFORM QV_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  set_source_files_properties(${files} DIRECTORY ${folders} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
