# vantor_module(<path> [LINKS <module or target>...])
#
# Declares one module: src/vantor/<path>.h and .cpp become the library target
# vantor_<path with / as _>. LINKS names other modules by their path
# ("set_store", "tk/interp", "gui/themes") or outside targets ("fmt::fmt").
function(vantor_module path)
  cmake_parse_arguments(M "" "" "LINKS" ${ARGN})
  vantor_target_name(target ${path})
  add_library(${target} STATIC ${VANTOR_SRC}/${path}.cpp ${VANTOR_SRC}/${path}.h)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  vantor_resolve_links(links ${M_LINKS})
  target_link_libraries(${target} PUBLIC ${links})
endfunction()

# vantor_test(<path> [GUI] [OWN_DISPLAY] [LINKS ...] [SOURCES extra sources])
#
# tests/<path>_test.cpp becomes the test program test_<path as _>, linked with
# GoogleTest's main. GUI tests need an X display (test.sh runs CTest under Xvfb).
# With OWN_DISPLAY the test suites whose names end in "OwnDisplay" run as one
# further CTest test, test_<path as _>.own_display, under an X server of their
# own (tests/gui/own_display.sh); the other suites share the display as usual.
function(vantor_test path)
  cmake_parse_arguments(T "GUI;OWN_DISPLAY" "" "LINKS;SOURCES" ${ARGN})
  string(REPLACE "/" "_" flat ${path})
  set(target test_${flat})
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/${path}_test.cpp ${T_SOURCES})
  vantor_resolve_links(links ${T_LINKS})
  target_link_libraries(${target} PRIVATE ${links} vantor_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_GUI)
    set(label gui)
  else()
    set(label core)
  endif()
  set(env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;VANTOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  set(filter "")
  if(T_OWN_DISPLAY)
    set(filter TEST_FILTER "-*OwnDisplay.*")
    add_test(NAME ${target}.own_display
             COMMAND ${CMAKE_SOURCE_DIR}/tests/gui/own_display.sh $<TARGET_FILE:${target}> --gtest_filter=*OwnDisplay.*)
    set_tests_properties(${target}.own_display PROPERTIES ENVIRONMENT "${env}" LABELS ${label})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    ${filter}
    PROPERTIES
      ENVIRONMENT "${env}"
      LABELS ${label})
endfunction()

# vantor_bench(<name> [LINKS ...]): bench/<name>.cpp with Google Benchmark.
function(vantor_bench name)
  cmake_parse_arguments(B "" "" "LINKS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_SOURCE_DIR}/bench/${name}.cpp)
  vantor_resolve_links(links ${B_LINKS})
  target_link_libraries(bench_${name} PRIVATE ${links} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(vantor_target_name out path)
  string(REPLACE "/" "_" flat ${path})
  set(${out} vantor_${flat} PARENT_SCOPE)
endfunction()

function(vantor_resolve_links out)
  set(result "")
  foreach(l ${ARGN})
    if(l MATCHES "::" OR l MATCHES "^vantor_" OR l STREQUAL "Threads::Threads")
      list(APPEND result ${l})
    else()
      vantor_target_name(t ${l})
      list(APPEND result ${t})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
