# GoogleTest from Debian's sources, built for the target.
set(HALVEX_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${HALVEX_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Every test program runs through scripts/run-test.sh: on an Xvfb display, in a Wine prefix
# and with a wineserver of its own, its prefix copied from a template that
# scripts/test-prefixes.sh makes once. So window programs run side by side and none shares
# input, a foreground window or a registry with another. The templates and the programs'
# work folders lie beside the build trees.
get_filename_component(HALVEX_TEST_TEMPLATE ${CMAKE_BINARY_DIR}/../wineprefix-template ABSOLUTE)
# Tests under a foreign locale copy a template made under it: such a process rewrites its
# prefix's user locale.
get_filename_component(HALVEX_LOCALE_TEMPLATE ${CMAKE_BINARY_DIR}/../wineprefix-template-ja ABSOLUTE)
get_filename_component(HALVEX_TEST_WORK ${CMAKE_BINARY_DIR}/../test-run ABSOLUTE)
set(HALVEX_RUN_TEST ${PROJECT_SOURCE_DIR}/scripts/run-test.sh)

# Linked into every test program: the watchdog of a hung case and the check that a case
# leaves nothing behind (tests/support/test_watch.h).
add_library(halvex_test_watch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_watch.cpp)
target_include_directories(halvex_test_watch PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(halvex_test_watch PUBLIC GTest::gtest)

# A hung case fails this long (seconds) after it started, well inside CTest's limit of its
# program (600 s unless a test says otherwise).
set(HALVEX_CASE_LIMIT 120)

# The command line of a test: the program and its arguments in a prefix copied from TEMPLATE.
function(halvex_test_command out test template)
  set(${out} /bin/bash ${HALVEX_RUN_TEST} ${test} ${template} ${HALVEX_TEST_WORK} ${HALVEX_WINE}
      ${ARGN} PARENT_SCOPE)
endfunction()

# PART (an object library that calls halvex_test::AddProgramWide) is linked into every test
# program declared after this that links LIB: what LIB keeps for the program's whole run is
# no case's leftover.
function(halvex_program_wide part lib)
  set_property(GLOBAL APPEND PROPERTY HALVEX_PROGRAM_WIDE "${part}=${lib}")
endfunction()

# True in `out` when `target` is `lib` or links it, directly or through other libraries.
function(halvex_links out target lib)
  set(${out} FALSE PARENT_SCOPE)
  set(todo ${target})
  set(seen)
  while(todo)
    list(POP_FRONT todo t)
    if(t STREQUAL lib)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
endfunction()

# A Wine process start costs about a second, so each library has a few test executables
# holding many tests. LOCKS names resources outside the test's own prefix and display that
# the test holds alone. CAPTURE gives the program a home folder whose ALSA configuration
# records what Wine plays (test_support.h). ARGS are handed to the program.
function(halvex_add_test name)
  cmake_parse_arguments(T "CAPTURE" "TIMEOUT;CASE_LIMIT" "SOURCES;LIBS;LOCKS;ARGS;SPLIT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main halvex_test_watch)
  # It learns what the libraries it links keep for their whole run (halvex_program_wide).
  get_property(parts GLOBAL PROPERTY HALVEX_PROGRAM_WIDE)
  foreach(entry ${parts})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 part)
    list(GET pair 1 owner)
    foreach(lib ${T_LIBS})
      halvex_links(links ${lib} ${owner})
      if(links)
        target_link_libraries(${name} PRIVATE ${part})
        break()
      endif()
    endforeach()
  endforeach()
  set(capture)
  if(T_CAPTURE)
    set(capture CAPTURE)
  endif()
  # SPLIT "label=filter" ...: the tests a filter names run as test <name>.<label> of their
  # own, beside the others, so that no one long program sets the pace of the run; the
  # program's remaining tests keep its name.
  set(taken)
  foreach(part ${T_SPLIT})
    string(FIND "${part}" "=" at)
    string(SUBSTRING "${part}" 0 ${at} label)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${part}" ${at} -1 filter)
    halvex_add_test_run(${name}.${label} ${name} TIMEOUT "${T_TIMEOUT}" CASE_LIMIT "${T_CASE_LIMIT}"
                        LOCKS ${T_LOCKS} ARGS --gtest_filter=${filter} ${capture})
    # The remaining run leaves out what the filter's positive part names.
    string(FIND "${filter}" "-" dash)
    if(dash GREATER -1)
      string(SUBSTRING "${filter}" 0 ${dash} filter)
    endif()
    if(taken)
      set(taken "${taken}:${filter}")
    else()
      set(taken "${filter}")
    endif()
  endforeach()
  if(taken)
    list(APPEND T_ARGS --gtest_filter=-${taken})
  endif()
  halvex_add_test_run(${name} ${name} TIMEOUT "${T_TIMEOUT}" CASE_LIMIT "${T_CASE_LIMIT}" LOCKS ${T_LOCKS}
                      ARGS ${T_ARGS} ${capture})
endfunction()

# One more run of an existing test program under its own test name: ARGS (a filter, say),
# TEMPLATE the prefix it copies (default: the common one), ENVIRONMENT what it adds.
function(halvex_add_test_run test program)
  cmake_parse_arguments(T "CAPTURE" "TIMEOUT;CASE_LIMIT;TEMPLATE" "ARGS;LOCKS;ENVIRONMENT" ${ARGN})
  if(NOT T_TEMPLATE)
    set(T_TEMPLATE ${HALVEX_TEST_TEMPLATE})
  endif()
  halvex_test_command(command ${HALVEX_ARCH}.${test} ${T_TEMPLATE} $<TARGET_FILE:${program}> ${T_ARGS})
  add_test(NAME ${HALVEX_ARCH}.${test} COMMAND ${command}
           WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_CASE_LIMIT)
    set(T_CASE_LIMIT ${HALVEX_CASE_LIMIT})
  endif()
  set_tests_properties(${HALVEX_ARCH}.${test} PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The limits the program's watchdog and run-test.sh keep (add to ENVIRONMENT, never set it).
  list(APPEND T_ENVIRONMENT HALVEX_TEST_TIMEOUT=${T_TIMEOUT} HALVEX_CASE_LIMIT=${T_CASE_LIMIT})
  if(T_CAPTURE)
    list(APPEND T_ENVIRONMENT HALVEX_CAPTURE_HOME=1)
  endif()
  set_property(TEST ${HALVEX_ARCH}.${test} APPEND PROPERTY ENVIRONMENT ${T_ENVIRONMENT})
  # The display, the input and the registry are the program's own now: those locks are moot.
  list(REMOVE_ITEM T_LOCKS halvex_input corvalen_registry halvex_printer)
  if(T_LOCKS)
    set_tests_properties(${HALVEX_ARCH}.${test} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
endfunction()

# Native checks of the built binaries (imports, export ordinals) run with cmake -P.
function(halvex_add_binary_check name script)
  add_test(NAME ${HALVEX_ARCH}.${name}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${HALVEX_OBJDUMP} ${ARGN} -P ${script})
  set_tests_properties(${HALVEX_ARCH}.${name} PROPERTIES TIMEOUT 60)
endfunction()

# Every target the project's directories define, into `out`.
function(halvex_all_targets out)
  set(all)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Test code is compiled at -O1: most of the build's compile time goes into the test
# programs' own units (GoogleTest's macros at -O3 cost about twice as much), while what
# they test, the product's libraries and programs, keeps the release flags. The rounding
# is the same at every level (SSE arithmetic, no contraction). Call once, at the end of
# the top-level list file: it walks every directory's targets and marks each source that
# lies in a tests folder, and GoogleTest's own units.
function(halvex_lighten_test_code)
  halvex_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    if(target MATCHES "^gtest(_main)?$")
      target_compile_options(${target} PRIVATE -O1)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.(cpp|cc|c)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
      if(rel MATCHES "(^|/)tests/")
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O1)
      endif()
    endforeach()
  endforeach()
endfunction()

# Every benchmark (an executable left out of the default build) as one target, `benches`,
# which ./test.sh builds: a bench that nothing builds rots. Call once, at the end of the
# top-level list file.
function(halvex_collect_benches)
  add_custom_target(benches)
  halvex_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type STREQUAL "EXECUTABLE" AND excluded)
      add_dependencies(benches ${target})
    endif()
  endforeach()
endfunction()
