# Warnings and the sanitizer build shared by every target.
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_compile_options(-Wall -Wextra)

if(ORVANE_SANITIZE)
  set(ORVANE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ORVANE_SANITIZE_FLAGS})
  add_link_options(${ORVANE_SANITIZE_FLAGS})
endif()
