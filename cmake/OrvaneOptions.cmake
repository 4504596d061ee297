# Hardening and the instrumented builds shared by every target; the
# warnings are in OrvaneWarnings.cmake.
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVANE_TSAN "Build with ThreadSanitizer (for the threaded tests)" OFF)
option(ORVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(ORVANE_TSAN AND (ORVANE_SANITIZE OR ORVANE_FUZZ))
  message(FATAL_ERROR "ORVANE_TSAN cannot be combined with ORVANE_SANITIZE or ORVANE_FUZZ")
endif()
if(ORVANE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ORVANE_FUZZ needs clang (configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
endif()

include(OrvaneWarnings)

if(ORVANE_SANITIZE)
  set(ORVANE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ORVANE_SANITIZE_FLAGS})
  add_link_options(${ORVANE_SANITIZE_FLAGS})
endif()

if(ORVANE_TSAN)
  set(ORVANE_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${ORVANE_TSAN_FLAGS})
  add_link_options(${ORVANE_TSAN_FLAGS})
endif()

# Every object of the fuzz tree gets the fuzzer's coverage hooks and the
# address and undefined-behaviour checks; only the fuzz targets link the
# fuzzer's main (-fsanitize=fuzzer, see tests/fuzz).
if(ORVANE_FUZZ)
  set(ORVANE_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ORVANE_FUZZ_FLAGS})
  # The sanitizer runtime is one shared library for the fuzz programs and the
  # shared libraries they load, which link with --no-undefined.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
    OUTPUT_VARIABLE ORVANE_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(ORVANE_ASAN_RUNTIME_DIR ${ORVANE_ASAN_RUNTIME} DIRECTORY)
  add_link_options(-fsanitize=address,undefined -shared-libsan LINKER:-rpath,${ORVANE_ASAN_RUNTIME_DIR})
endif()
include(OrvaneHardening)
