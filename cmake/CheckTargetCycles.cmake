# Fails when the targets of a `cmake --graphviz` drawing depend on each other
# in a cycle, naming the targets caught in one.
#
#   cmake -DDOT=<file.dot> -P CheckTargetCycles.cmake
#   cmake -DSOURCE=<source tree> -DWORK=<folder> [-DGENERATOR=<name>] -P CheckTargetCycles.cmake
#
# The second form first configures the source tree afresh in WORK and reads
# the drawing made there.
#
# Every edge counts, whatever its style (TargetGraph.cmake reads the drawing).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TargetGraph.cmake)

target_graph_from_arguments()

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

# Takes away, again and again, every target that nothing left depends on or
# that depends on nothing left. What remains lies on a cycle or between two.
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
