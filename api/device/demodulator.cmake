# The demodulator of every DDC2 channel, its kernels in each processor form and the FM
# stereo decoder: one static library that the device core and the tests link.
file(GLOB HALVEX_DEMOD_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/demod_kernels*.cpp ${CMAKE_CURRENT_LIST_DIR}/demodulator*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/fm_stereo_decoder*.cpp)
add_library(halvex_demod STATIC ${HALVEX_DEMOD_SOURCES})
target_include_directories(halvex_demod PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(halvex_demod PUBLIC halvex_dsp)
halvex_set_isa_flags(${HALVEX_DEMOD_SOURCES})

file(GLOB HALVEX_DEMOD_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/demod*_test.cpp)
halvex_add_test(demodulator_test SOURCES ${HALVEX_DEMOD_TESTS} LIBS halvex_demod)
target_include_directories(demodulator_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
                           ${CMAKE_CURRENT_LIST_DIR}/tests ${PROJECT_SOURCE_DIR}/api/dsp/tests)

# Benchmarks are not tests: cmake --build build/<arch> --target demodulator_bench
file(GLOB HALVEX_DEMOD_BENCH CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bench/demod*_bench.cpp)
if(HALVEX_DEMOD_BENCH)
  add_executable(demodulator_bench EXCLUDE_FROM_ALL ${HALVEX_DEMOD_BENCH})
  target_link_libraries(demodulator_bench PRIVATE halvex_demod)
endif()
