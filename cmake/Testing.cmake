include(CTest)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# vexaport_add_test(NAME name SOURCES ... LIBS ... LABELS ... [RESOURCE_LOCK lock])
# Builds one GoogleTest program and registers each of its tests with CTest,
# labelled with its component so `ctest -L server` runs one component.
# Tests that start a real server take the lock "vexaport_server": the
# server's driver mutex lets one run at a time on a machine.
function(vexaport_add_test)
  cmake_parse_arguments(T "" "NAME;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  set(extra_properties)
  if(T_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE vexaport_options GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}"
               ENVIRONMENT "VEXAPORT_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ${extra_properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# vexaport_add_fuzzer(NAME name SOURCES ... LIBS ...)
# A libFuzzer target; built only in the fuzz preset (clang, ASan + UBSan).
# Run it by hand: build/fuzz/fuzz/<name> -max_total_time=180
function(vexaport_add_fuzzer)
  if(NOT VEXAPORT_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE vexaport_options ${F_LIBS})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
