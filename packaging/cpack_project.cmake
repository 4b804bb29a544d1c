# Read by cpack for every run: a package carries one program's version, so a run must come from
# one program's configuration (CPackConfig-pelmora.cmake, CPackConfig-trovik.cmake), as the
# build's `deb` target runs them; a plain `cpack` would give both programs one version.
if(NOT CPACK_ONE_PROGRAM)
  message(FATAL_ERROR "One package per program, each with its own version: cmake --build . --target deb")
endif()
