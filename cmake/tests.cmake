# Every foo_test.cpp (and foo_test.c) in a folder becomes its own test program
# linked with the given libraries, so one concern's tests build and run alone.
# A C test brings its own main and uses no test framework: it exits
# unsuccessfully on a failure.
function(corvane_add_tests dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
  file(GLOB c_tests CONFIGURE_DEPENDS ${dir}/*_test.c)
  foreach(src IN LISTS c_tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    # The core is C++: its static library makes CMake link with the C++
    # driver, which brings the C++ runtime.
    target_link_libraries(${name} PRIVATE ${ARGN})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# A test that needs a display or a session bus: CTest runs it through
# scripts/with-display (its own X server, D-Bus session, home and XDG
# folders), so a plain `ctest` gives it what it needs. Labelled "display".
function(corvane_needs_display name)
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/with-display)
  set_property(TEST ${name} APPEND PROPERTY LABELS display)
endfunction()

# A test that also runs in the optimised tree (its code behaves differently
# when optimised): labelled "optimised", and built there even when the
# other tests are left out.
function(corvane_also_optimised)
  foreach(name IN LISTS ARGN)
    set_property(TEST ${name} APPEND PROPERTY LABELS optimised)
    set_property(GLOBAL APPEND PROPERTY CORVANE_OPTIMISED_TESTS ${name})
  endforeach()
endfunction()

# Every target made in `dir` and the folders below it.
function(corvane_targets_below dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    corvane_targets_below(${sub} below)
    list(APPEND here ${below})
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()
