# Copies the plug-in and its Kdenlive description into the current user's
# folders (see the install-user target). Run with -DPLUGIN= -DDESCRIPTION=
# -DPREVIEW= set.
if(NOT DEFINED ENV{HOME})
  message(FATAL_ERROR "HOME is not set: no user folder to install into")
endif()
set(data "$ENV{XDG_DATA_HOME}")
if(data STREQUAL "")
  set(data "$ENV{HOME}/.local/share")
endif()
file(INSTALL "${PLUGIN}" DESTINATION "$ENV{HOME}/.frei0r-1/lib")
file(INSTALL "${DESCRIPTION}" DESTINATION "${data}/kdenlive/transitions")
file(INSTALL "${PREVIEW}" DESTINATION "${data}/kdenlive/transitions/previews")
message(STATUS "Restart Kdenlive to see \"Four-piece peel\" among its transitions")
