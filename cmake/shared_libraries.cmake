# What every shared library of the project holds to, applied once all
# targets exist: code built to be loaded anywhere, and a link that fails
# on a symbol the library does not find in what it links itself, so that
# a shared library cannot lean on a library above it any more than an
# archive's users could. Collects them (the core's aside, which its own
# folder sets up) in CORVANE_SHARED_LIBRARIES for the install.

get_property(core_libraries GLOBAL PROPERTY CORVANE_CORE_LIBRARIES)
corvane_targets_below(${PROJECT_SOURCE_DIR} all_targets)
set(shared_libraries)
foreach(t IN LISTS all_targets)
  get_target_property(kind ${t} TYPE)
  if(NOT kind STREQUAL "SHARED_LIBRARY")
    continue()
  endif()
  if(t STREQUAL "libcorvane" OR t IN_LIST core_libraries)
    continue()
  endif()
  set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(${t} PRIVATE -Wl,--no-undefined)
  list(APPEND shared_libraries ${t})
endforeach()
set_property(GLOBAL PROPERTY CORVANE_SHARED_LIBRARIES ${shared_libraries})
