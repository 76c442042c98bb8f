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

# Every foo_test.cpp in the given folders built as one test program,
# PROGRAM, compiled a few files to one compiler run: the framework's and
# the JSON library's templates are instantiated and instrumented once a
# batch instead of once a file, which halves the cost of compiling the
# tests. CTest still runs each file's tests as a test of its own, named
# as the file (the program's main picks them by the file they are written
# in). A test file whose file-local helpers, constants or fixtures share a
# name with another test file's keeps them in a namespace named as the file
# inside its unnamed one, so that it is still batched with the others.
function(corvane_add_tests_together program)
  cmake_parse_arguments(arg "" "" "FOLDERS;LIBRARIES" ${ARGN})
  set(sources)
  foreach(dir IN LISTS arg_FOLDERS)
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND sources ${tests})
  endforeach()
  add_executable(${program} ${sources})
  target_link_libraries(${program} PRIVATE ${arg_LIBRARIES} corvane_test_main GTest::gtest GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY CORVANE_TOGETHER_PROGRAMS ${program})
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(file ${src} NAME)
    add_test(NAME ${name} COMMAND ${program} --corvane_test_file=${file})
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
