# Fails when a target depends, directly or through others, on a target of a
# layer it must not reach, naming each such dependency with its path:
#  - the libraries and dialoghost (cryptolib/, cardlibs/, dialoghost/) on
#    the agent (agent/);
#  - one back-end of the agent on another: token (agent/pkcs11), PFX
#    (agent/capi, agent/pfx) and card (agent/card);
#  - the agent's windows (agent/ui/) on its server or shell (agent/).
#
#   cmake -DDOT=<file.dot> -DFOLDERS=<file> -P CheckTargetLayers.cmake
#   cmake -DSOURCE=<source tree> -DWORK=<folder> [-DGENERATOR=<name>] -P CheckTargetLayers.cmake
#
# FOLDERS names each target's folder, one "<target> <folder>" per line. The
# second form configures the source tree afresh in WORK and reads the
# drawing and the folders of the code model made there. A folder pattern
# "x/*" means x and every folder below it; "x" means x alone. Targets of no
# folder (imported ones) belong to no layer.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TargetGraph.cmake)

target_graph_from_arguments()
if(NOT FOLDERS OR NOT EXISTS "${FOLDERS}")
  message(FATAL_ERROR "No folders to read: FOLDERS='${FOLDERS}'")
endif()

file(STRINGS "${FOLDERS}" folderLines)
foreach(line IN LISTS folderLines)
  if(line MATCHES "^([^ ]+) (.+)$")
    set("folder_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endif()
endforeach()

# Each rule: what it forbids, the folders it holds for, the folders they
# must not reach.
set(rules library token pfx card windows)
set(library_text "a library or dialoghost depends on the agent")
set(library_from cryptolib/* cardlibs/* dialoghost/*)
set(library_to agent/*)
set(token_text "the token back-end depends on another back-end")
set(token_from agent/pkcs11/*)
set(token_to agent/capi/* agent/pfx/* agent/card/*)
set(pfx_text "the PFX back-end depends on another back-end")
set(pfx_from agent/capi/* agent/pfx/*)
set(pfx_to agent/pkcs11/* agent/card/*)
set(card_text "the card back-end depends on another back-end")
set(card_from agent/card/*)
set(card_to agent/pkcs11/* agent/capi/* agent/pfx/*)
set(windows_text "the windows depend on the server or the shell")
set(windows_from agent/ui/*)
set(windows_to agent)

# Whether the folder matches one of the patterns.
function(folder_matches result folder)
  set(${result} FALSE PARENT_SCOPE)
  if(folder STREQUAL "")
    return()
  endif()
  foreach(pattern IN LISTS ARGN)
    if(pattern MATCHES "^(.*)/\\*$")
      set(base "${CMAKE_MATCH_1}")
      string(LENGTH "${base}/" prefixLength)
      string(SUBSTRING "${folder}/" 0 ${prefixLength} head)
      if(head STREQUAL "${base}/")
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    elseif(folder STREQUAL pattern)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The folder of a node's target, "" for a target of no folder.
function(node_folder result node)
  set(name "${label_${node}}")
  if(DEFINED "folder_${name}")
    set(${result} "${folder_${name}}" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()

# Appends to `found` one line per forbidden target that `start` reaches,
# with the path to it; the search does not go on past a forbidden target.
function(forbidden_reached start rule)
  set(queue ${start})
  set(seen ${start})
  set(lines "")
  while(queue)
    list(POP_FRONT queue node)
    foreach(next IN LISTS out_${node})
      if(next IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${next})
      set(parent_${next} ${node})
      node_folder(folder ${next})
      folder_matches(forbidden "${folder}" ${${rule}_to})
      if(NOT forbidden)
        list(APPEND queue ${next})
        continue()
      endif()
      set(path "${label_${next}} (${folder})")
      set(step ${node})
      while(NOT step STREQUAL start)
        set(path "${label_${step}} -> ${path}")
        set(step ${parent_${step}})
      endwhile()
      node_folder(startFolder ${start})
      list(APPEND lines "${${rule}_text}: ${label_${start}} (${startFolder}) -> ${path}")
    endforeach()
  endwhile()
  set(found ${found} ${lines} PARENT_SCOPE)
endfunction()

set(found "")
foreach(rule IN LISTS rules)
  foreach(node IN LISTS nodes)
    node_folder(folder ${node})
    folder_matches(holds "${folder}" ${${rule}_from})
    if(holds)
      forbidden_reached(${node} ${rule})
    endif()
  endforeach()
endforeach()

if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "Targets reaching a layer they must not:\n  ${shown}")
endif()
message(STATUS "Every layer kept among ${nodeCount} targets and ${edgeCount} dependencies")
