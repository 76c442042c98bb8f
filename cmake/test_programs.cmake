# What every test program shares, applied once all targets exist: the
# precompiled test header, and with CORVANE_TESTS=OPTIMISED, leaving every
# test program without the "optimised" label out of the default build.

# One precompiled header for all test programs: they are compiled with the
# same flags, so each reuses it instead of parsing the framework again.
add_library(corvane_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
target_link_libraries(corvane_test_pch PRIVATE corvane_core GTest::gtest GTest::gmock)
target_precompile_headers(corvane_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/core/testing/precompiled.h)

if(NOT CORVANE_TESTS MATCHES "^(ALL|OPTIMISED)$")
  message(FATAL_ERROR "CORVANE_TESTS must be ALL or OPTIMISED, not \"${CORVANE_TESTS}\"")
endif()
get_property(optimised_tests GLOBAL PROPERTY CORVANE_OPTIMISED_TESTS)
corvane_targets_below(${PROJECT_SOURCE_DIR} all_targets)
get_property(together_programs GLOBAL PROPERTY CORVANE_TOGETHER_PROGRAMS)
foreach(t IN LISTS all_targets)
  get_target_property(kind ${t} TYPE)
  if(NOT kind STREQUAL "EXECUTABLE" OR NOT (t MATCHES "_test$" OR t IN_LIST together_programs))
    continue()
  endif()
  # One file each: nothing to batch. The programs of several files are
  # batched a few files to a compiler run.
  if(t IN_LIST together_programs AND CORVANE_UNITY)
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  else()
    set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
  endif()
  get_target_property(sources ${t} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(sources)
    target_precompile_headers(${t} REUSE_FROM corvane_test_pch)
  endif()
  if(CORVANE_TESTS STREQUAL "OPTIMISED" AND NOT t IN_LIST optimised_tests)
    set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endforeach()
