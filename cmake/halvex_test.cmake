# GoogleTest from Debian's sources, built for the target.
set(HALVEX_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${HALVEX_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The prefix of tests that run under a foreign locale, which scripts/wine-env.sh readies
# beside the shared one: such a process rewrites its prefix's user locale for all.
get_filename_component(HALVEX_LOCALE_PREFIX ${CMAKE_BINARY_DIR}/../wineprefix-ja ABSOLUTE)

# A Wine process start costs about a second, so each library has a few test executables
# holding many tests; CTest runs each one through Wine. LOCKS names shared resources the
# test holds alone: `halvex_input` for tests that send keyboard or mouse input or need the
# foreground window of the one test display, `corvalen_registry` for tests that write
# HKCU\Software\Corvalen.
function(halvex_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  add_test(NAME ${HALVEX_ARCH}.${name} COMMAND ${name}
           WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${HALVEX_ARCH}.${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LOCKS)
    set_tests_properties(${HALVEX_ARCH}.${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
endfunction()

# Native checks of the built binaries (imports, export ordinals) run with cmake -P.
function(halvex_add_binary_check name script)
  add_test(NAME ${HALVEX_ARCH}.${name}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${HALVEX_OBJDUMP} ${ARGN} -P ${script})
  set_tests_properties(${HALVEX_ARCH}.${name} PROPERTIES TIMEOUT 60)
endfunction()
