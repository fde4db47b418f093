# Shared build rules for every folder of the tree.
#
#   fw_program(NAME SOURCES ... [LIBS ...])      a program of the firmware (host and target)
#   fw_library(NAME SOURCES ... [LIBS ...])      a static library (host and target)
#   fw_gtest(NAME SOURCES ... [LIBS ...])        GoogleTest unit tests (host only)
#   fw_fuzz(NAME SECONDS SOURCES ... [LIBS ...]) libFuzzer target run for SECONDS (host only)
#   fw_bats(NAME FILE)                           a bats file run by CTest (host only)
#   fw_pytest(NAME FILE)                         a pytest file run by CTest (host only)
#
# Tests get FW_TOP (source tree), FW_BUILD (this build tree), FW_BIN (its
# programs) and QEMU_LD_PREFIX (for the target build's programs).

include_guard(GLOBAL)

set(FW_TARGET_BUILD OFF)
if(CMAKE_CROSSCOMPILING)
  set(FW_TARGET_BUILD ON)
endif()

# QEMU_LD_PREFIX: the target build's programs run under qemu-mipsel-static
# with the cross C library's loader and libraries.
set(FW_TEST_ENV
  "FW_TOP=${PROJECT_SOURCE_DIR}"
  "QEMU_LD_PREFIX=/usr/mipsel-linux-gnu"
  "FW_BUILD=${PROJECT_BINARY_DIR}"
  "FW_BIN=${PROJECT_BINARY_DIR}/bin")

function(fw_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDES})
endfunction()

function(fw_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

function(fw_gtest name)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${FW_TEST_ENV}" TIMEOUT 300 ${A_PROPERTIES})
endfunction()

# Fuzz targets compile the parser sources themselves, so that the coverage and
# the sanitizers reach the code under test. Each run is bounded in time.
function(fw_fuzz name seconds)
  if(FW_TARGET_BUILD OR NOT FW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES;CORPUS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set(work ${PROJECT_BINARY_DIR}/fuzz/${name}.corpus)
  set(seeds "")
  if(A_CORPUS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
  add_test(NAME ${name}
           COMMAND sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' ${seeds}"
                   $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()

function(fw_bats name file)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "PROPERTIES" ${ARGN})
  add_test(NAME ${name} COMMAND bats --tap ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${FW_TEST_ENV}" TIMEOUT 600 ${A_PROPERTIES})
endfunction()

function(fw_pytest name file)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "PROPERTIES" ${ARGN})
  # Debian's interpreter: it has Debian's python3-* packages.
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${FW_TEST_ENV}" TIMEOUT 900 ${A_PROPERTIES})
endfunction()
