# Fails when the targets of a `cmake --graphviz` drawing depend on each other
# in a cycle, naming the targets caught in one.
#
#   cmake -DDOT=<file.dot> -P CheckTargetCycles.cmake
#   cmake -DSOURCE=<source tree> -DWORK=<folder> [-DGENERATOR=<name>] -P CheckTargetCycles.cmake
#
# The second form first configures the source tree afresh in WORK and reads
# the drawing made there.
#
# Every edge counts, whatever its style (public, private or interface link).
# An edge from a target to itself is left out: CMake drops such a link, and
# the drawing shows one for a link item written as a generator expression.
cmake_minimum_required(VERSION 3.25)

if(SOURCE)
  if(NOT WORK)
    message(FATAL_ERROR "SOURCE needs a WORK folder")
  endif()
  if(NOT GENERATOR)
    set(GENERATOR Ninja)
  endif()
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  # One drawing of the whole project, without a file per target.
  file(WRITE "${WORK}/CMakeGraphVizOptions.cmake"
       "set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
  set(DOT "${WORK}/targets.dot")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}" "--graphviz=${DOT}"
    RESULT_VARIABLE configured
    OUTPUT_VARIABLE configureOutput
    ERROR_VARIABLE configureOutput)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "Configuring ${SOURCE} failed:\n${configureOutput}")
  endif()
endif()

if(NOT DOT OR NOT EXISTS "${DOT}")
  message(FATAL_ERROR "No drawing to read: DOT='${DOT}'")
endif()

file(STRINGS "${DOT}" lines)
set(nodes "")
set(edgeCount 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\"(node[0-9]+)\" \\[ label = \"([^\"]*)\"")
    list(APPEND nodes ${CMAKE_MATCH_1})
    set(label_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^[ \t]*\"(node[0-9]+)\" -> \"(node[0-9]+)\"")
    set(from ${CMAKE_MATCH_1})
    set(to ${CMAKE_MATCH_2})
    if(NOT from STREQUAL to)
      list(APPEND out_${from} ${to})
      list(APPEND in_${to} ${from})
      math(EXPR edgeCount "${edgeCount} + 1")
    endif()
  endif()
endforeach()
list(LENGTH nodes nodeCount)
if(nodeCount EQUAL 0)
  message(FATAL_ERROR "No targets in ${DOT}")
endif()

# Takes away, again and again, every target that nothing left depends on or
# that depends on nothing left. What remains lies on a cycle or between two.
foreach(node IN LISTS nodes)
  list(REMOVE_DUPLICATES out_${node})
  list(REMOVE_DUPLICATES in_${node})
endforeach()
# The given targets that are still in `left`.
function(still_left result)
  set(kept "")
  foreach(item IN LISTS ARGN)
    if(item IN_LIST left)
      list(APPEND kept ${item})
    endif()
  endforeach()
  set(${result} "${kept}" PARENT_SCOPE)
endfunction()

set(left ${nodes})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  set(kept "")
  foreach(node IN LISTS left)
    still_left(outs ${out_${node}})
    still_left(ins ${in_${node}})
    if(outs AND ins)
      list(APPEND kept ${node})
    else()
      set(changed TRUE)
    endif()
  endforeach()
  set(left ${kept})
endwhile()

if(left)
  set(names "")
  foreach(node IN LISTS left)
    list(APPEND names "${label_${node}}")
  endforeach()
  list(SORT names)
  list(JOIN names ", " shown)
  message(FATAL_ERROR "Targets depending on each other in a cycle: ${shown}")
endif()
message(STATUS "No cycle among ${nodeCount} targets and ${edgeCount} dependencies")
