# Each processor form lives in its own translation unit, named after its instruction set,
# and only that unit is compiled with the set's flags; it runs only where the load-time
# detection found the set.
function(halvex_set_isa_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    set(flags "")
    if(stem MATCHES "_avx2_fma3$")
      set(flags -mavx2 -mfma)
    elseif(stem MATCHES "_avx_fma3$" OR stem MATCHES "_fma3$")
      set(flags -mavx -mfma)
    elseif(stem MATCHES "_avx2$")
      set(flags -mavx2)
    elseif(stem MATCHES "_avx$")
      set(flags -mavx)
    elseif(stem MATCHES "_ssse3$")
      set(flags -mssse3)
    elseif(stem MATCHES "_sse3$")
      set(flags -msse3)
    elseif(stem MATCHES "_sse2$")
      set(flags -msse2)
    elseif(stem MATCHES "_sse$")
      set(flags -msse)
    endif()
    if(flags)
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${flags}")
    endif()
  endforeach()
endfunction()

# A 32-bit DLL starts at the SSE2 guard (api/dsp/entry), which refuses the load on a
# processor without SSE2 before the runtime's start-up runs, and then hands over to it.
function(halvex_use_sse2_entry target)
  if(HALVEX_ARCH STREQUAL "i686")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:halvex_sse2_entry>)
    target_link_options(${target} PRIVATE -Wl,--entry=_halvex_sse2_entry@12)
    halvex_add_binary_check(${target}_sse2_entry
                            ${PROJECT_SOURCE_DIR}/api/dsp/entry/tests/check_entry.cmake
                            -DBINARY=$<TARGET_FILE:${target}>)
  endif()
endfunction()
