# libFuzzer targets for the software builders, built with clang directly on
# their sources (mbed TLS and the base64 codec; OpenSSL only for the checks
# the targets make). Each runs for a bounded time under the fuzz label.
if(NOT ORVANE_CLANGXX OR NOT ZELA_DER_SOURCES)
  message(STATUS "clang++ not found: the builder fuzzers are not built")
  return()
endif()

set(der_fuzz_sources
    ${ZELA_DER_SOURCES}
    ${PROJECT_SOURCE_DIR}/cryptolib/codec/base64.cpp
    ${PROJECT_SOURCE_DIR}/base/src/Random.cpp
    ${PROJECT_SOURCE_DIR}/base/src/Wipe.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bin)

foreach(target key_text name_time pkcs1_block)
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/bin/der_${target}_fuzzer)
  set(sources ${CMAKE_CURRENT_SOURCE_DIR}/der_${target}_fuzzer.cpp ${der_fuzz_sources})
  add_custom_command(
    OUTPUT ${fuzzer}
    COMMAND ${ORVANE_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${PROJECT_SOURCE_DIR}/cryptolib/der -I${PROJECT_SOURCE_DIR}/cryptolib/codec -I${PROJECT_SOURCE_DIR}/cryptolib
            -I${PROJECT_SOURCE_DIR}/base/include
            ${sources} -lmbedx509 -lmbedcrypto -lcrypto -o ${fuzzer}
    DEPENDS ${sources}
    COMMENT "Building the der_${target} fuzzer with clang"
    VERBATIM)
  add_custom_target(der_${target}_fuzzer ALL DEPENDS ${fuzzer})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/der_${target}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz_der_${target}
    COMMAND ${fuzzer} -max_total_time=60 -rss_limit_mb=2048 -max_len=8192
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/der_${target}- ${corpus}
            ${CMAKE_CURRENT_SOURCE_DIR}/der_seeds/${target})
  set_tests_properties(fuzz_der_${target} PROPERTIES LABELS "fuzz;slow" TIMEOUT 300)
endforeach()
