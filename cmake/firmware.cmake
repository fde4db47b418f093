# Shared build rules for every folder of the tree.
#
#   fw_program(NAME SOURCES ... [LIBS ...])      a program of the firmware (host and target)
#   fw_library(NAME SOURCES ... [LIBS ...])      a static library (host and target)
#
# Tests, one registering function per kind of test file (host build only):
#   fw_gtest(WHAT SOURCES ... [LIBS ...] [KIND ...])        GoogleTest (kind unit unless said)
#   fw_fuzz(WHAT SECONDS SOURCES ... [LIBS ...])            libFuzzer target run for SECONDS (kind fuzz)
#   fw_bats(WHAT FILE KIND ...)                             a bats file
#   fw_pytest(WHAT FILE KIND ...)                           a pytest file, under Debian's python3
#   fw_lua(WHAT FILE [LUA_PATH DIR...])                     a Lua test file, under lua5.1 (kind unit)
#   fw_script(WHAT KIND ... COMMAND ...)                    any other command
# Each also takes PROPERTIES (more test properties; a TIMEOUT there wins
# over the function's own); fw_gtest also DEFINITIONS and DEPENDS for its
# program, fw_fuzz DEFINITIONS.
#
# A test is named <folder>_<kind>_<what>: <folder> is its CMakeLists.txt's
# folder below the top, without a last "/tests", "/" written "_"
# (platform/bus/tests: platform_bus); <kind> is the first of its kinds, and
# every kind is one of its labels, so that `ctest -L unit` runs one kind:
#   unit      needs no router, browser or emulator (a pty, a private
#             namespace, a throwaway folder are fine), and takes at most
#             some 15 s alone
#   slow      the same needs as unit, but longer: real timers and daemons,
#             whole builds
#   router    boots the router with sim/runner/run-router
#   browser   drives Chromium
#   emulator  runs MIPS code in an emulated machine: the Malta kernel under
#             qemu-system-mipsel, or the loader in the CPU emulator (a target
#             program under qemu-mipsel-static alone is no emulator test)
#   fuzz      a libFuzzer target, for a bounded time
# A test that is two kinds names both (KIND router browser), the main first.
#
# Tests get FW_TOP (source tree), FW_BUILD (this build tree), FW_BIN (its
# programs) and QEMU_LD_PREFIX (for the target build's programs); pytest
# files also get PYTHONPATH (FW_PYTHONPATH below).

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

set(FW_TEST_KINDS unit slow router browser emulator fuzz)

# What pytest files import from other folders: the shared test helpers
# (tests/lib/fwtest) and the Python interfaces of the simulators and the
# image tools.
set(FW_PYTHONPATH
  ${PROJECT_SOURCE_DIR}/tests/lib
  ${PROJECT_SOURCE_DIR}/sim/modem
  ${PROJECT_SOURCE_DIR}/sim/serial
  ${PROJECT_SOURCE_DIR}/sim/leds
  ${PROJECT_SOURCE_DIR}/sim/loader
  ${PROJECT_SOURCE_DIR}/image/tools)
string(REPLACE ";" ":" fw_pythonpath "${FW_PYTHONPATH}")

# fw_test_name(VAR WHAT KIND...): the name of a test of the calling folder.
function(fw_test_name var what)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/tests$" "" folder "${folder}")
  string(REPLACE "/" "_" folder "${folder}")
  if(NOT ARGN)
    message(FATAL_ERROR "test ${what} in ${folder}: KIND missing (one or more of: ${FW_TEST_KINDS})")
  endif()
  foreach(kind ${ARGN})
    if(NOT kind IN_LIST FW_TEST_KINDS)
      message(FATAL_ERROR "test ${what} in ${folder}: kind ${kind} is not one of: ${FW_TEST_KINDS}")
    endif()
  endforeach()
  list(GET ARGN 0 main)
  set(${var} ${folder}_${main}_${what} PARENT_SCOPE)
endfunction()

# fw_add_test(NAME KINDS_VAR TIMEOUT ENV_VAR PROPERTIES_VAR COMMAND...): the
# test, with its kinds as labels, its time-out and environment (the lists
# passed by name).
function(fw_add_test name kinds_var timeout env_var props_var)
  if("LABELS" IN_LIST ${props_var})
    message(FATAL_ERROR "test ${name}: its labels are its KIND")
  endif()
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS "${${kinds_var}}" ENVIRONMENT "${${env_var}}" TIMEOUT ${timeout}
                       ${${props_var}})
endfunction()

function(fw_gtest what)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;KIND;DEFINITIONS;DEPENDS;PROPERTIES" ${ARGN})
  if(NOT A_KIND)
    set(A_KIND unit)
  endif()
  fw_test_name(name ${what} ${A_KIND})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  fw_add_test(${name} A_KIND 300 FW_TEST_ENV A_PROPERTIES ${name})
endfunction()

# Fuzz targets compile the parser sources themselves, so that the coverage and
# the sanitizers reach the code under test. Each run is bounded in time.
function(fw_fuzz what seconds)
  if(FW_TARGET_BUILD OR NOT FW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES;CORPUS;DEFINITIONS;PROPERTIES" ${ARGN})
  set(kinds fuzz)
  fw_test_name(name ${what} ${kinds})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set(work ${PROJECT_BINARY_DIR}/fuzz/${name}.corpus)
  set(seeds "")
  if(A_CORPUS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
  set(env "")
  fw_add_test(${name} kinds 600 env A_PROPERTIES
              sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' ${seeds}"
              $<TARGET_FILE:${name}>)
endfunction()

function(fw_bats what file)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "KIND;PROPERTIES" ${ARGN})
  fw_test_name(name ${what} ${A_KIND})
  fw_add_test(${name} A_KIND 600 FW_TEST_ENV A_PROPERTIES bats --tap ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endfunction()

function(fw_pytest what file)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "KIND;PROPERTIES" ${ARGN})
  fw_test_name(name ${what} ${A_KIND})
  set(env ${FW_TEST_ENV} "PYTHONPATH=${fw_pythonpath}")
  # Debian's interpreter: it has Debian's python3-* packages.
  fw_add_test(${name} A_KIND 900 env A_PROPERTIES
              /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endfunction()

# LUA_PATH: the folders the file's require() looks in; commits in the tests
# go through the store's uci command of this build.
function(fw_lua what file)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LUA_PATH;PROPERTIES" ${ARGN})
  set(kinds unit)
  fw_test_name(name ${what} ${kinds})
  set(lua_path "")
  foreach(d ${A_LUA_PATH})
    string(APPEND lua_path "${d}/?.lua\;")
  endforeach()
  set(env "LUA_PATH=${lua_path}\;" "PATH=${PROJECT_BINARY_DIR}/bin:$ENV{PATH}")
  fw_add_test(${name} kinds 60 env A_PROPERTIES lua5.1 ${CMAKE_CURRENT_SOURCE_DIR}/${file})
endfunction()

function(fw_script what)
  if(FW_TARGET_BUILD)
    return()
  endif()
  cmake_parse_arguments(A "" "" "KIND;COMMAND;PROPERTIES" ${ARGN})
  fw_test_name(name ${what} ${A_KIND})
  fw_add_test(${name} A_KIND 300 FW_TEST_ENV A_PROPERTIES ${A_COMMAND})
endfunction()
