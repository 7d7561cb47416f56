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
