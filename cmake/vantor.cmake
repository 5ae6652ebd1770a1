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

# vantor_test(<path> [GUI] [LINKS ...] [SOURCES extra sources])
#
# tests/<path>_test.cpp becomes the test program test_<path as _>, linked with
# GoogleTest's main. GUI tests need an X display (test.sh runs CTest under Xvfb).
function(vantor_test path)
  cmake_parse_arguments(T "GUI" "" "LINKS;SOURCES" ${ARGN})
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
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;VANTOR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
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
