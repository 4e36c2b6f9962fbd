# Test programs. Included by the top CMakeLists.txt when QUILLON_TESTS is on, after GoogleTest
# and the independent references (OpenSSL, libgcrypt) have been found.
include(GoogleTest)

# quillon_add_test(NAME name SOURCES file... [LIBS lib...] [PROGRAMS target...] [NEEDS_DRIVER]
#                  [NEEDS_CLI] [SERIAL] [OWN_MAIN] [DISCOVERY_TIMEOUT seconds])
#
# A GoogleTest program with our warnings, linked with GoogleTest's main unless OWN_MAIN (a test
# main comes in through LIBS), its cases listed for ctest.
#
# PROGRAMS: programs of the build the tests run as processes; each is built before the test and
# its path is the define <NAME>_PROGRAM (upper case, '-' as '_'): tollgate-cli gives
# TOLLGATE_CLI_PROGRAM. NEEDS_CLI adds tollgate-cli; NEEDS_DRIVER adds the driver's program
# quillon40 (QUILLON40_PROGRAM).
#
# NEEDS_DRIVER implies SERIAL: a program that starts the driver runs with no other test beside it.
# Every mounted disk takes a loop device from the machine's few, the driver's stop, a forced
# dismount or a killed daemon releases them only after the fact, and a restart clears leftovers by
# number; a test running beside it can take a freed number or find the devices used up. No driver
# program is known to be safe in parallel, so none is exempt.
function(quillon_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NEEDS_DRIVER;NEEDS_CLI;SERIAL;OWN_MAIN" "NAME;DISCOVERY_TIMEOUT"
                        "SOURCES;LIBS;PROGRAMS")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "quillon_add_test: NAME and SOURCES are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillon_add_test(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(name ${arg_NAME})
  add_executable(${name} ${arg_SOURCES})
  quillon_target_defaults(${name})
  if(arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  endif()

  set(programs ${arg_PROGRAMS})
  if(arg_NEEDS_CLI)
    list(APPEND programs tollgate-cli)
  endif()
  if(arg_NEEDS_DRIVER)
    list(APPEND programs quillon40)
  endif()
  list(REMOVE_DUPLICATES programs)
  foreach(program ${programs})
    string(TOUPPER "${program}_PROGRAM" define)
    string(REPLACE "-" "_" define ${define})
    add_dependencies(${name} ${program})
    target_compile_definitions(${name} PRIVATE ${define}="$<TARGET_FILE:${program}>")
  endforeach()

  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  if(arg_SERIAL OR arg_NEEDS_DRIVER)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT} PROPERTIES RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
  endif()
endfunction()
