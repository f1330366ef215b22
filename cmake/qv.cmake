# Helpers shared by every deliverable, test and benchmark.

macro(qv_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# A component library: <name>.so in build/lib, exporting only what its
# sources mark QV_EXPORT (the Dll* entry points and named exports).
function(qv_component name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE qvplatform ${A_LIBS})
  if(TARGET qvcommon)
    target_link_libraries(${name} PRIVATE qvcommon)
  endif()
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# A program: <name> in build/bin.
function(qv_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE qvplatform ${A_LIBS})
  if(TARGET qvcommon)
    target_link_libraries(${name} PRIVATE qvcommon)
  endif()
endfunction()

# A GoogleTest program in build/tests, registered with CTest. Tests get
# QV_BUILD_DIR so they find modules and programs; each test makes its own QV_ROOT.
function(qv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The support library brings main(), which also runs child entries.
  if(TARGET qvtestsupport)
    target_link_libraries(${name} PRIVATE qvplatform qvtestsupport GTest::gtest Threads::Threads ${A_LIBS})
  else()
    target_link_libraries(${name} PRIVATE qvplatform GTest::gtest GTest::gtest_main Threads::Threads ${A_LIBS})
  endif()
  target_compile_definitions(${name} PRIVATE QV_BUILD_DIR="${CMAKE_BINARY_DIR}" QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QV_BUILD_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# A Google Benchmark program in build/bench (not a test).
function(qv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE qvplatform benchmark::benchmark Threads::Threads ${A_LIBS})
  if(TARGET qvtestsupport)
    target_link_libraries(${name} PRIVATE qvtestsupport)
  endif()
  target_compile_definitions(${name} PRIVATE QV_BUILD_DIR="${CMAKE_BINARY_DIR}" QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# One area of the platform core, compiled into qvplatform.so.
function(qv_platform_area area)
  add_library(qvplat_${area} OBJECT ${ARGN})
  target_include_directories(qvplat_${area} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(qvplat_${area} PRIVATE PkgConfig::SQLITE3 PkgConfig::OPENSSL Threads::Threads)
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt,
# "support" first (other tests link qvtestsupport).
macro(qv_add_subfolders)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/support/CMakeLists.txt)
    add_subdirectory(support)
  endif()
  file(GLOB _qv_subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _qv_subs)
  foreach(_qv_s ${_qv_subs})
    if(IS_DIRECTORY ${_qv_s} AND EXISTS ${_qv_s}/CMakeLists.txt AND NOT _qv_s MATCHES "/support$")
      add_subdirectory(${_qv_s})
    endif()
  endforeach()
endmacro()
