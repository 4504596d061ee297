# Reading the project's target graph, for the scripts that check it
# (CheckTargetCycles.cmake, CheckTargetLayers.cmake).
#
# target_graph_configure(<source tree> <work folder> <generator>)
#   Configures the source tree afresh in the work folder with --graphviz and
#   a query of CMake's file API, and sets DOT to the drawing and FOLDERS to a
#   file naming each target's folder: one "<target> <folder>" per line, the
#   folder relative to the source tree ("." for the top).
#
# target_graph_from_arguments()
#   The scripts' two forms: with -DSOURCE=<tree> -DWORK=<folder>
#   [-DGENERATOR=<name>] it configures the tree (target_graph_configure),
#   otherwise it takes the drawing of -DDOT; then it reads the drawing
#   (target_graph_read).
#
# target_graph_read(<drawing>)
#   Sets `nodes` to the drawing's node ids, `label_<node>` to each target's
#   name, and `out_<node>`/`in_<node>` to the nodes it depends on and that
#   depend on it, each without repeats. Every edge counts, whatever its style
#   (public, private or interface link). An edge from a target to itself is
#   left out: CMake drops such a link, and the drawing shows one for a link
#   item written as a generator expression. `edgeCount` counts the rest.

function(target_graph_configure source work generator)
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/.cmake/api/v1/query")
  file(TOUCH "${work}/.cmake/api/v1/query/codemodel-v2")
  # One drawing of the whole project, without a file per target.
  file(WRITE "${work}/CMakeGraphVizOptions.cmake"
       "set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
  set(dot "${work}/targets.dot")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${work}" -G "${generator}" "--graphviz=${dot}"
    RESULT_VARIABLE configured
    OUTPUT_VARIABLE configureOutput
    ERROR_VARIABLE configureOutput)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "Configuring ${source} failed:\n${configureOutput}")
  endif()

  file(GLOB models "${work}/.cmake/api/v1/reply/codemodel-v2-*.json")
  list(LENGTH models modelCount)
  if(NOT modelCount EQUAL 1)
    message(FATAL_ERROR "Expected one code model in ${work}, found ${modelCount}")
  endif()
  file(READ "${models}" model)
  string(JSON targetCount LENGTH "${model}" configurations 0 targets)
  set(folders "")
  math(EXPR last "${targetCount} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${model}" configurations 0 targets ${index} name)
    string(JSON directory GET "${model}" configurations 0 targets ${index} directoryIndex)
    string(JSON folder GET "${model}" configurations 0 directories ${directory} source)
    string(APPEND folders "${name} ${folder}\n")
  endforeach()
  file(WRITE "${work}/folders.txt" "${folders}")
  set(DOT "${dot}" PARENT_SCOPE)
  set(FOLDERS "${work}/folders.txt" PARENT_SCOPE)
endfunction()

macro(target_graph_read drawing)
  if(NOT EXISTS "${drawing}")
    message(FATAL_ERROR "No drawing to read: '${drawing}'")
  endif()
  file(STRINGS "${drawing}" _graphLines)
  set(nodes "")
  set(edgeCount 0)
  foreach(_line IN LISTS _graphLines)
    if(_line MATCHES "^[ \t]*\"(node[0-9]+)\" \\[ label = \"([^\"]*)\"")
      list(APPEND nodes ${CMAKE_MATCH_1})
      set(label_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    elseif(_line MATCHES "^[ \t]*\"(node[0-9]+)\" -> \"(node[0-9]+)\"")
      if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
        list(APPEND out_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
        list(APPEND in_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
        math(EXPR edgeCount "${edgeCount} + 1")
      endif()
    endif()
  endforeach()
  foreach(_node IN LISTS nodes)
    list(REMOVE_DUPLICATES out_${_node})
    list(REMOVE_DUPLICATES in_${_node})
  endforeach()
  list(LENGTH nodes nodeCount)
  if(nodeCount EQUAL 0)
    message(FATAL_ERROR "No targets in ${drawing}")
  endif()
endmacro()

macro(target_graph_from_arguments)
  if(SOURCE)
    if(NOT WORK)
      message(FATAL_ERROR "SOURCE needs a WORK folder")
    endif()
    if(NOT GENERATOR)
      set(GENERATOR Ninja)
    endif()
    target_graph_configure("${SOURCE}" "${WORK}" "${GENERATOR}")
  endif()
  target_graph_read("${DOT}")
endmacro()
