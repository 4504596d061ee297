# Install layout: the agent in <prefix>/bin, the libraries it loads (linked or
# opened by dlopen) in <prefix>/lib/orvane-agent, a private folder no other
# program searches. The agent's run path points there, and the agent opens
# its dlopen libraries from there (orvane::libraryFolder).
include(GNUInstallDirs)

set(ORVANE_INSTALL_LIBRARYDIR ${CMAKE_INSTALL_LIBDIR}/orvane-agent)
# The library folder as seen from the program folder, e.g. "../lib/orvane-agent".
file(RELATIVE_PATH ORVANE_LIBRARYDIR_FROM_BINDIR
  /${CMAKE_INSTALL_BINDIR} /${ORVANE_INSTALL_LIBRARYDIR})

# orvane_install_agent_library(<target>): installs a shared library the agent
# loads into the library folder. Its own run path finds its neighbours there.
function(orvane_install_agent_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target}
    LIBRARY DESTINATION ${ORVANE_INSTALL_LIBRARYDIR}
    COMPONENT agent)
  set_property(GLOBAL APPEND PROPERTY ORVANE_AGENT_LIBRARIES ${target})
endfunction()

# orvane_install_agent_program(<target>): installs a program into bin, with a
# run path to the library folder.
function(orvane_install_agent_program target)
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN/${ORVANE_LIBRARYDIR_FROM_BINDIR}")
  install(TARGETS ${target}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT agent)
  set_property(GLOBAL APPEND PROPERTY ORVANE_AGENT_PROGRAMS ${target})
endfunction()
