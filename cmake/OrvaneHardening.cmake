# Compiler and linker hardening for every target of every build (plain,
# sanitizer, ThreadSanitizer and fuzz trees alike):
#  - stack canaries in functions with local arrays or address-taken locals;
#  - stack clash probes, so a large frame cannot jump over the guard page;
#  - control-flow protection instrumentation (-fcf-protection). The linked
#    files still carry no CET property: the linker marks a file only when
#    every object in it is marked, and Debian 12's C start files are not;
#  - the dynamic relocations resolved at load time and then made read-only
#    (full RELRO);
#  - position independent executables, so ASLR moves the program too;
#  - checked string and memory calls of glibc in optimised builds. The
#    sanitizer builds leave these out: AddressSanitizer checks the same
#    calls more strictly and the two do not combine.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(
  -fstack-protector-strong
  -fstack-clash-protection
  -fcf-protection)
add_link_options(LINKER:-z,relro,-z,now)

if(NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN AND NOT ORVANE_FUZZ)
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()
