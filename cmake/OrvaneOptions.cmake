# The sanitizer build shared by every target; the warnings are in
# OrvaneWarnings.cmake.
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

include(OrvaneWarnings)

if(ORVANE_SANITIZE)
  set(ORVANE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ORVANE_SANITIZE_FLAGS})
  add_link_options(${ORVANE_SANITIZE_FLAGS})
endif()
