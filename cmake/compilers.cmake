# How both builds (the main one and the fuzz targets') run the compiler and
# the linker. ROOT is the checkout's root.
#
# ccache takes paths inside the checkout as relative and leaves the build
# folder out of its key, so a second checkout of the same commit (CI's
# fresh clone beside a developer's tree) finds what the first one compiled.
function(corvane_compilers root)
  find_program(CCACHE ccache)
  if(CCACHE)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${root} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  endif()
  # lld links a test program several times faster than the default linker,
  # and the build links a few hundred of them.
  find_program(LLD ld.lld)
  if(LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endfunction()
