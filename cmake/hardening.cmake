# The package's programs are built as Debian builds its own: with what
# `dpkg-buildflags` gives for every hardening feature (stack protector,
# _FORTIFY_SOURCE, format-string checks, read-only relocations resolved
# at start). Its -O2 and -g are left out, the build type chooses those,
# and so is its -ffile-prefix-map, which names the checkout and would keep
# a second checkout from finding the first one's objects in the compiler
# cache. _FORTIFY_SOURCE needs an optimised build and stands in the
# sanitizers' way, so the sanitized and debug trees go without.
option(CORVANE_HARDEN "Build with Debian's hardening flags (optimised builds without sanitizers)" ON)

function(corvane_dpkg_flags kind out)
  set(flags "")
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(DPKG_BUILDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      set(flags "")
    endif()
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(CORVANE_HARDEN AND NOT CORVANE_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  corvane_dpkg_flags(CPPFLAGS harden_cpp)
  corvane_dpkg_flags(CXXFLAGS harden_cxx)
  corvane_dpkg_flags(LDFLAGS harden_ld)
  # Where dpkg-buildflags is missing, what it gives on Debian 12.
  if(NOT harden_cxx)
    set(harden_cxx -fstack-protector-strong -Wformat -Werror=format-security)
  endif()
  if(NOT harden_cpp)
    set(harden_cpp -Wdate-time -D_FORTIFY_SOURCE=2)
  endif()
  if(NOT harden_ld)
    set(harden_ld -Wl,-z,relro -Wl,-z,now)
  endif()
  add_compile_options(${harden_cpp} ${harden_cxx})
  add_link_options(${harden_ld})
  message(STATUS "Hardening: ${harden_cpp} ${harden_cxx} ${harden_ld}")
endif()
