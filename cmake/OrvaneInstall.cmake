# Install layout: the programs in <prefix>/bin, the libraries they load
# (linked or opened by dlopen) in <prefix>/lib/orvane-agent, a private folder
# no other program searches, and their data (the status picture) in
# <prefix>/share/orvane-agent. A program's run path points to the library
# folder, and the agent opens its dlopen libraries from there
# (orvane::libraryFolder). Components: "agent" (the agent and what it loads)
# and "dialoghost" (the dialog program and the libraries it links).
include(GNUInstallDirs)

set(ORVANE_INSTALL_LIBRARYDIR ${CMAKE_INSTALL_LIBDIR}/orvane-agent)
set(ORVANE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/orvane-agent)
# The library and data folders as seen from the program folder, e.g.
# "../lib/orvane-agent".
file(RELATIVE_PATH ORVANE_LIBRARYDIR_FROM_BINDIR
  /${CMAKE_INSTALL_BINDIR} /${ORVANE_INSTALL_LIBRARYDIR})
file(RELATIVE_PATH ORVANE_DATADIR_FROM_BINDIR
  /${CMAKE_INSTALL_BINDIR} /${ORVANE_INSTALL_DATADIR})

# orvane_install_library(<target> <component>...): installs a shared library
# into the library folder for each component that loads it. Its own run path
# finds its neighbours there.
function(orvane_install_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  foreach(component IN LISTS ARGN)
    install(TARGETS ${target}
      LIBRARY DESTINATION ${ORVANE_INSTALL_LIBRARYDIR}
      COMPONENT ${component})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ORVANE_INSTALLED_LIBRARIES ${target})
endfunction()

# orvane_install_program(<target> <component>): installs a program into bin,
# with a run path to the library folder.
function(orvane_install_program target component)
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN/${ORVANE_LIBRARYDIR_FROM_BINDIR}")
  install(TARGETS ${target}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT ${component})
  set_property(GLOBAL APPEND PROPERTY ORVANE_INSTALLED_PROGRAMS ${target})
endfunction()
