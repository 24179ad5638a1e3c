# The DDC2 channel: its threads, the channel chain, the audio chain and the interface's
# DDC2 slots. Part of the device core; its tests link the core.
target_sources(halvex_device_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ddc2.cpp ${CMAKE_CURRENT_LIST_DIR}/ddc2_chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ddc2_audio.cpp ${CMAKE_CURRENT_LIST_DIR}/device_interface_ddc2.cpp)

# A separately built client: the DLL loaded by name, both of its faces.
halvex_add_test(ddc2_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ddc2_client_test.cpp
                LIBS halvex_api_headers)
target_include_directories(ddc2_client_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
add_dependencies(ddc2_client_test HalvexAPI)

# The channel on synthetic signals, linked with the device core.
halvex_add_test(ddc2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ddc2_chain_test.cpp
                LIBS halvex_device_core)
target_include_directories(ddc2_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)

# Benchmarks are not tests: cmake --build build/<arch> --target ddc2_bench
add_executable(ddc2_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/bench/ddc2_bench.cpp)
target_link_libraries(ddc2_bench PRIVATE halvex_device_core)
target_include_directories(ddc2_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
