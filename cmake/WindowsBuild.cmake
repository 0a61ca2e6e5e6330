# How every Windows binary of the project is compiled and linked: hardened (stack protector,
# checked string functions, ASLR, DEP, 64-bit ASLR on x64) and reproducible (no link time in the
# header, no path of the checkout inside). Set here rather than as the toolchain's initial
# flags, so that a build tree configured before takes them too.
add_compile_options(-fstack-protector-strong -D_FORTIFY_SOURCE=2)
# The build tree (often inside the source tree) last, since the last match wins.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
add_link_options(-Wl,--dynamicbase,--nxcompat,--no-insert-timestamp)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_link_options(-Wl,--high-entropy-va)
endif()
# The stack protector's runtime (libssp) after every object and library, so that its static
# archive resolves what they need before the driver's own -lssp would reach for libssp-0.dll,
# and no further DLL has to go along.
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES "${CMAKE_${lang}_STANDARD_LIBRARIES} -l:libssp.a")
endforeach()
