# The card side of the device core: the hardware device, its driver link, the card's DDC1
# stream, the DAC server and the FPGA image resource.

# The LZMA SDK from Debian's lzma-dev: its encoder runs on the build host to pack the
# image, its decoder is built into the library to unpack it.
set(HALVEX_LZMA_SDK /usr/include/lzma CACHE PATH "LZMA SDK sources (Debian package lzma-dev)")
if(NOT EXISTS ${HALVEX_LZMA_SDK}/LzmaDec.c OR NOT EXISTS ${HALVEX_LZMA_SDK}/LzmaEnc.c)
  message(FATAL_ERROR "LZMA SDK not found in ${HALVEX_LZMA_SDK} (scripts/setup.sh installs lzma-dev)")
endif()
find_program(HALVEX_HOST_CC NAMES gcc cc REQUIRED)

set(card_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(halvex_device_core PRIVATE
  ${card_dir}/card_device.cpp ${card_dir}/ddc1_hw.cpp ${card_dir}/fpga_image.cpp
  ${card_dir}/dac_server.cpp ${HALVEX_LZMA_SDK}/LzmaDec.c)
target_include_directories(halvex_device_core PRIVATE ${HALVEX_LZMA_SDK})
set_source_files_properties(${HALVEX_LZMA_SDK}/LzmaDec.c PROPERTIES COMPILE_OPTIONS -w)

# The image resource: the packing tool built for the host, its output, and the resource
# object that every binary carrying the image links (a static library would drop it, since
# nothing refers to it by name).
set(fpga_out ${CMAKE_CURRENT_BINARY_DIR}/fpga)
file(MAKE_DIRECTORY ${fpga_out})
add_custom_command(
  OUTPUT ${fpga_out}/fpga_pack
  COMMAND ${HALVEX_HOST_CC} -O2 -D_7ZIP_ST -I${HALVEX_LZMA_SDK} -I${card_dir}/fpga
          ${card_dir}/fpga/fpga_pack.c ${HALVEX_LZMA_SDK}/LzmaEnc.c ${HALVEX_LZMA_SDK}/LzFind.c
          -o ${fpga_out}/fpga_pack
  DEPENDS ${card_dir}/fpga/fpga_pack.c ${card_dir}/fpga/fpga_placeholder.h
  COMMENT "Building the FPGA image packer for the build host" VERBATIM)
add_custom_command(
  OUTPUT ${fpga_out}/fpga_image.bin
  COMMAND ${fpga_out}/fpga_pack ${fpga_out}/fpga_image.bin
  DEPENDS ${fpga_out}/fpga_pack
  COMMENT "Packing the FPGA image" VERBATIM)
configure_file(${card_dir}/fpga/fpga_image.rc ${fpga_out}/fpga_image.rc COPYONLY)
add_custom_command(
  OUTPUT ${fpga_out}/fpga_image_res.o
  COMMAND ${CMAKE_RC_COMPILER} -O coff -i fpga_image.rc -o fpga_image_res.o
  WORKING_DIRECTORY ${fpga_out}
  DEPENDS ${fpga_out}/fpga_image.bin ${fpga_out}/fpga_image.rc VERBATIM)
add_custom_target(halvex_fpga_resource DEPENDS ${fpga_out}/fpga_image_res.o)
set(HALVEX_FPGA_RESOURCE ${fpga_out}/fpga_image_res.o)
set_source_files_properties(${HALVEX_FPGA_RESOURCE} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

target_sources(HalvexAPI PRIVATE ${HALVEX_FPGA_RESOURCE})
add_dependencies(HalvexAPI halvex_fpga_resource)

# The card over a simulated driver: open, description, power with the FPGA upload,
# settings, corrections; the card's streams, the overheat notification, the DAC.
foreach(t card_device_test card_stream_test)
  halvex_add_test(${t} SOURCES ${card_dir}/tests/${t}.cpp ${HALVEX_FPGA_RESOURCE}
                  LIBS halvex_device_core)
  target_include_directories(${t} PRIVATE ${card_dir}/tests ${card_dir})
  add_dependencies(${t} halvex_fpga_resource)
endforeach()

# Benchmarks are not tests: cmake --build build/<arch> --target card_stream_bench
add_executable(card_stream_bench EXCLUDE_FROM_ALL ${card_dir}/bench/card_stream_bench.cpp
               ${HALVEX_FPGA_RESOURCE})
target_link_libraries(card_stream_bench PRIVATE halvex_device_core)
target_include_directories(card_stream_bench PRIVATE ${card_dir}/tests ${card_dir})
add_dependencies(card_stream_bench halvex_fpga_resource)
