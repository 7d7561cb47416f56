# Language level and warnings for the project's own code, carried by one
# INTERFACE target that every project target links.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

option(VEXAPORT_BUILD_BENCHMARKS "Build the benchmarks under bench/" ON)
option(VEXAPORT_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)

add_library(vexaport_options INTERFACE)
target_compile_options(vexaport_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wno-sign-conversion -Werror)
target_compile_definitions(vexaport_options INTERFACE _FILE_OFFSET_BITS=64)

# Hardening, as Debian builds its packages: buffer overflow checks where the
# compiler can see sizes (they need optimisation, so not in Debug builds),
# stack protector, read-only relocations bound at start, and
# position-independent executables.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
target_compile_options(vexaport_options INTERFACE
  $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
  -fstack-protector-strong
  # The fortified headers mark calls whose result the code ignores on
  # purpose (a best-effort fchown or write of a wake-up byte); GCC's
  # warning for them ignores a (void) cast.
  $<$<NOT:$<CONFIG:Debug>>:-Wno-unused-result>)
target_link_options(vexaport_options INTERFACE -Wl,-z,relro,-z,now)

# The version every program's --version prints.
target_compile_definitions(vexaport_options INTERFACE VEXAPORT_VERSION="${PROJECT_VERSION}")
