# orvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES ...])
# Builds one GoogleTest executable and registers each of its tests with ctest.
include(GoogleTest)
find_package(GTest REQUIRED)

# The suites that run threads of their own or of the code under test (the
# server thread, the main-thread dispatcher and loop, timers, the presence
# countdown pollers, modal sessions ended from another thread, dialoghost's
# device detection worker and its semaphore). The
# ThreadSanitizer tree (ORVANE_TSAN) builds and registers only these, under
# the label "tsan"; the target orvane_tsan_tests builds them all. The shell's
# start-up test stays out: it counts the process's threads, and the
# sanitizer adds one of its own.
set(ORVANE_THREADED_TESTS
  test_foundation
  test_ui
  agent_shell_test
  agent_system_log_test
  agent_server_test
  agent_server_limits_test
  token_missing_library_test
  token_presence_test
  test_dialoghost_inprocess)
if(ORVANE_TSAN)
  add_custom_target(orvane_tsan_tests)
endif()

function(orvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  set(threaded_only "")
  if(ORVANE_TSAN AND NOT name IN_LIST ORVANE_THREADED_TESTS)
    # Still defined, so that the suites' own settings apply, but neither
    # built by default nor registered.
    set(threaded_only EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${threaded_only} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(ORVANE_TSAN)
    if(threaded_only)
      return()
    endif()
    # One label: the discovered tests keep a single label only.
    set(T_LABELS tsan)
    add_dependencies(orvane_tsan_tests ${name})
  endif()
  # GTK probes OpenGL (GLX) whenever it opens a display; no window here draws
  # with it, and the probe has crashed inside Mesa on a busy machine.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "GDK_GL=disable" ${T_PROPERTIES})
endfunction()
