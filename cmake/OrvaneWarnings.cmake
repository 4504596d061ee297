# The warnings every target of the project is built with, in one interface
# target. orvane_link_warnings(), called once after the last target is
# defined, links it into every library and program of the tree, so a target
# added later gets the same flags without naming them.
#
# ORVANE_WERROR turns the warnings into errors (scripts/test sets it).
option(ORVANE_WERROR "Treat compiler warnings as errors" OFF)

add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE
  -Wall
  -Wextra
  -Wshadow
  -Wformat=2
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  -Wcast-qual
  -Wnull-dereference
  $<$<BOOL:${ORVANE_WERROR}>:-Werror>)

# Appends to LINK_LIBRARIES directly rather than through
# target_link_libraries, which would clash with a target's own choice
# between its plain and keyword forms.
function(orvane_link_warnings_in directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES orvane_warnings)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    orvane_link_warnings_in(${subdirectory})
  endforeach()
endfunction()

function(orvane_link_warnings)
  orvane_link_warnings_in(${CMAKE_SOURCE_DIR})
endfunction()
