# Helpers shared by every deliverable, test and benchmark.

macro(qv_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# --- build speed --------------------------------------------------------------

# ccache, when installed, for every compile; an explicit launcher on the
# command line (scripts/build-cost) or QV_CCACHE=OFF goes without.
option(QV_CCACHE "Compile through ccache when it is installed" ON)
if(QV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QV_CCACHE_PROGRAM ccache)
  find_program(QV_ENV_PROGRAM env)
  if(QV_CCACHE_PROGRAM AND QV_ENV_PROGRAM)
    # Without the sloppiness ccache refuses every unit that uses a precompiled
    # header. Paths below the checkout are hashed relative to it, and the
    # working folder not at all, so that another clone of the same commit hits.
    # The inode cache keeps each file's hash between compiles: without it
    # every unit hashes the 60 MB precompiled header again, 0.3 s of a hit's
    # 0.4 s.
    set(_qv_launcher ${QV_ENV_PROGRAM}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_INODECACHE=1
      ${QV_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_qv_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_qv_launcher})
  endif()
endif()

# Precompiled headers: one for the test programs and one for the components,
# each compiled once and reused by every target of its kind (the reusing
# targets compile with the same flags, which the compiler checks:
# -Winvalid-pch warns when it cannot use one). They hold system headers only,
# so the project's own headers keep their warnings; measured, g++ loads a
# precompiled header of gtest and the standard library in about two thirds
# of the time it takes to parse them, and the platform core, which includes
# few of them, gains nothing.
option(QV_PCH "Precompiled headers for the tests and the components" ON)

set(QV_PCH_COMPONENTS <algorithm> <atomic> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
  <map> <memory> <mutex> <new> <optional> <string> <string_view> <type_traits> <utility> <vector>)
set(QV_PCH_TESTS ${QV_PCH_COMPONENTS} <chrono> <filesystem> <fstream> <sstream> <thread>
  <unistd.h> <sys/stat.h> <gtest/gtest.h>)

# Gives target the shared precompiled header of its kind (tests, components),
# made by a target that compiles nothing else.
function(_qv_use_pch target kind)
  if(NOT QV_PCH)
    return()
  endif()
  set(owner qv_pch_${kind})
  if(NOT TARGET ${owner})
    set(src ${CMAKE_BINARY_DIR}/pch/${owner}.cpp)
    set(text "// Owner of a shared precompiled header; compiles nothing else.\n")
    if(kind STREQUAL "tests")
      # Test programs are executables (-fPIE), so this one is too.
      file(CONFIGURE OUTPUT ${src} CONTENT "${text}int main() { return 0; }\n")
      add_executable(${owner} ${src})
      target_compile_options(${owner} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
      set_target_properties(${owner} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
      target_link_libraries(${owner} PRIVATE qvplatform GTest::gtest Threads::Threads)
      target_precompile_headers(${owner} PRIVATE ${QV_PCH_TESTS})
    else()
      file(CONFIGURE OUTPUT ${src} CONTENT "${text}")
      add_library(${owner} OBJECT ${src})
      _qv_hidden(${owner})
      target_link_libraries(${owner} PRIVATE qvplatform)
      target_precompile_headers(${owner} PRIVATE ${QV_PCH_COMPONENTS})
    endif()
    set_target_properties(${owner} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# UNITY: compile the target's sources in batches of a few files each. Pays
# where several files include the same headers (a test program of four files
# builds in about half the CPU time); the files must not define the same
# names at file scope (in an anonymous namespace or static).
# Each batch includes its files by a path relative to itself, not by an
# absolute one, so that another clone of the same commit (its build folder at
# the same place inside the checkout) compiles batches of the same text and
# finds them in ccache. Runs at the end of the target's folder, so that
# sources and source properties set after the call count.
function(_qv_unity target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _qv_unity_batches [[${target}]])")
endfunction()

set(QV_UNITY_BATCH_SIZE 8)

# Source properties that a batch cannot carry for one of its files: a file
# with any of them compiles on its own.
set(_QV_UNITY_ALONE SKIP_UNITY_BUILD_INCLUSION GENERATED HEADER_FILE_ONLY
  COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
  SKIP_PRECOMPILE_HEADERS OBJECT_DEPENDS)

function(_qv_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  get_target_property(bin_dir ${target} BINARY_DIR)
  # Where the build's own unity sources would go (scripts/build-cost finds
  # them there).
  set(out_dir ${bin_dir}/CMakeFiles/${target}.dir/Unity)
  set(batched)
  set(kept)
  foreach(s IN LISTS sources)
    set(alone OFF)
    if(s MATCHES "\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
      set(alone ON)
    else()
      foreach(p IN LISTS _QV_UNITY_ALONE)
        get_source_file_property(v ${s} ${p})
        if(v)
          set(alone ON)
        endif()
      endforeach()
      get_source_file_property(lang ${s} LANGUAGE)
      if(lang AND NOT lang STREQUAL "CXX")
        set(alone ON)
      endif()
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${src_dir})
      string(FIND "${abs}" "${CMAKE_SOURCE_DIR}/" in_tree)
      string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
      if((NOT in_tree EQUAL 0 AND NOT in_build EQUAL 0) OR NOT EXISTS ${abs})
        set(alone ON)
      endif()
    endif()
    if(alone)
      list(APPEND kept ${s})
    else()
      list(APPEND batched ${abs})
    endif()
  endforeach()
  list(LENGTH batched n)
  if(n LESS 2)
    return()
  endif()
  set(batches)
  set(i 0)
  set(k 0)
  while(i LESS n)
    math(EXPR last "${i} + ${QV_UNITY_BATCH_SIZE} - 1")
    if(last GREATER_EQUAL n)
      math(EXPR last "${n} - 1")
    endif()
    if(last EQUAL i)
      # One file left over: no batch for it alone.
      list(GET batched ${i} f)
      list(APPEND kept ${f})
      break()
    endif()
    set(text "// Generated by _qv_unity() (cmake/qv.cmake): one unit of ${target}.\n")
    foreach(j RANGE ${i} ${last})
      list(GET batched ${j} f)
      file(RELATIVE_PATH rel ${out_dir} ${f})
      string(APPEND text "#include \"${rel}\"\n")
    endforeach()
    set(batch ${out_dir}/unity_${k}_cxx.cxx)
    # Written only when the text changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${batch} CONTENT "${text}")
    list(APPEND batches ${batch})
    math(EXPR i "${last} + 1")
    math(EXPR k "${k} + 1")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

# --- targets ------------------------------------------------------------------

# Hidden symbols: a library exports only what its sources mark QV_EXPORT.
function(_qv_hidden target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A library loaded or linked by name: <name>.so in build/lib, with every
# symbol it uses resolved at link time.
function(_qv_shared_object target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# Fixture components and programs built in tests/ reach the shared
# header-only test helpers (tests/support/text.h) by name.
function(_qv_test_fixture target)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/tests/" at)
  if(at EQUAL 0)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  endif()
endfunction()

# A component library: <name>.so in build/lib, exporting only what its
# sources mark QV_EXPORT (the Dll* entry points and named exports).
#   qv_component(NAME [UNITY] [CORE a.cpp ... [CORE_LIBS lib...]]
#                SOURCES [I.idl ...] wrapper.cpp module.cpp LIBS lib...
#                RUNTIME module... XMLREG file.xml)
# The component's own declarations (.idl) may stand among its SOURCES.
# XMLREG: the dispatcher registration file of its handlers, copied to
# build/xmlreg/NAME.xml; registering the module (scripts/register-modules,
# and the test support's for a test's root) drops it into the user's
# registration folder, where the next dispatcher enters the handlers.
# RUNTIME: the modules it creates by ProgID (or CLSID) at run time; a test
# that registers it registers them too (qv_test). A target there that is no
# component library (the web extension WebKit loads) is built, not registered.
# CORE: the plain classes, a hidden-visibility static library NAME_core
# linking CORE_LIBS, which the module links and its tests link with
# qv_test(... LIBS NAME_core). The core's folder stays private: only the
# module, the tests at the same path below tests/ and the benchmarks get
# it on their include path (qv_test and qv_bench add it).
function(qv_component name)
  cmake_parse_arguments(A "UNITY" "XMLREG" "CORE;CORE_LIBS;SOURCES;LIBS;RUNTIME" ${ARGN})
  # The component's own declarations, named among its sources, are generated
  # (qv_interfaces) and linked; other deliverables link qvidl_<stem>.
  set(sources ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set(idls ${sources})
  list(FILTER idls INCLUDE REGEX "\\.idl$")
  list(FILTER sources EXCLUDE REGEX "\\.idl$")
  if(idls)
    qv_interfaces(${idls})
    foreach(f ${idls})
      get_filename_component(stem ${f} NAME_WE)
      list(APPEND A_LIBS qvidl_${stem})
    endforeach()
  endif()
  add_library(${name} SHARED ${sources})
  set_property(TARGET ${name} PROPERTY QV_RUNTIME ${A_RUNTIME})
  if(A_XMLREG)
    configure_file(${A_XMLREG} ${CMAKE_BINARY_DIR}/xmlreg/${name}.xml COPYONLY)
  endif()
  _qv_hidden(${name})
  _qv_shared_object(${name})
  target_link_libraries(${name} PRIVATE qvplatform ${A_LIBS})
  if(TARGET qvcommon)
    target_link_libraries(${name} PRIVATE qvcommon)
  endif()
  _qv_use_pch(${name} components)
  _qv_test_fixture(${name})
  if(A_UNITY)
    _qv_unity(${name})
  endif()
  if(A_CORE_LIBS AND NOT A_CORE)
    message(FATAL_ERROR "qv_component(${name}): CORE_LIBS without CORE sources")
  endif()
  if(A_CORE)
    set(core ${name}_core)
    # A core written wholly in headers gets an empty unit, so that it is a
    # library like any other and its tests get its folder.
    set(core_units ${A_CORE})
    list(FILTER core_units INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT core_units)
      set(empty ${CMAKE_CURRENT_BINARY_DIR}/${core}_empty.cpp)
      file(CONFIGURE OUTPUT ${empty} CONTENT "// Generated: the core of ${name} is written in its headers.\n")
      list(APPEND A_CORE ${empty})
    endif()
    add_library(${core} STATIC ${A_CORE})
    _qv_hidden(${core})
    target_include_directories(${core} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${core} PUBLIC qvplatform ${A_CORE_LIBS})
    if(TARGET qvcommon)
      target_link_libraries(${core} PUBLIC qvcommon)
    endif()
    set_target_properties(${core} PROPERTIES QV_CORE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # CORE_LIBS named NAME_<part> (static libraries declared before the
    # component) are parts of the core, as private to its tests as it is.
    foreach(lib ${A_CORE_LIBS})
      if(lib MATCHES "^${name}_")
        if(NOT TARGET ${lib})
          message(FATAL_ERROR "qv_component(${name}): declare the core part ${lib} before the component")
        endif()
        set_target_properties(${lib} PROPERTIES QV_CORE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      endif()
    endforeach()
    _qv_use_pch(${core} components)
    if(A_UNITY)
      _qv_unity(${core})
    endif()
    target_link_libraries(${name} PRIVATE ${core})
  endif()
endfunction()

# A plain library, not a component (nothing to register), with hidden
# symbols:
#   qv_library(NAME SHARED|STATIC [NO_PCH] SOURCES a.cpp ... LIBS lib... [PUBLIC_INCLUDE dir])
# A shared one is <name>.so in build/lib and links LIBS privately; a static
# one is built into each deliverable that links it, which links LIBS too.
# The library's folder is its users' include folder, unless PUBLIC_INCLUDE
# names another (a folder of public headers): then the folder is its own.
# NO_PCH: without the components' precompiled header (where g++ warns with
# it and not without).
function(qv_library name kind)
  cmake_parse_arguments(A "NO_PCH" "PUBLIC_INCLUDE" "SOURCES;LIBS" ${ARGN})
  if(NOT kind MATCHES "^(SHARED|STATIC)$")
    message(FATAL_ERROR "qv_library(${name} ${kind}): SHARED or STATIC")
  endif()
  add_library(${name} ${kind} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  _qv_hidden(${name})
  if(kind STREQUAL "SHARED")
    _qv_shared_object(${name})
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  target_link_libraries(${name} ${scope} qvplatform ${A_LIBS})
  if(A_PUBLIC_INCLUDE)
    get_filename_component(dir ${A_PUBLIC_INCLUDE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${name} PUBLIC ${dir} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT A_NO_PCH)
    _qv_use_pch(${name} components)
  endif()
endfunction()

# Gives target (a test or benchmark) the folder of each component core among
# libs; only the core's own tests (its folder's path below tests/, or where
# qv_tested_by points) and the benchmarks may link one.
function(_qv_core_folders target)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(lib ${ARGN})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    get_target_property(dir ${lib} QV_CORE_DIR)
    if(NOT dir)
      continue()
    endif()
    file(RELATIVE_PATH src ${CMAKE_SOURCE_DIR} ${dir})
    _qv_tests_of(${src} tests)
    if(NOT here STREQUAL "tests/${tests}" AND NOT here MATCHES "^bench(/|$)")
      message(FATAL_ERROR "${target} in ${here} links ${lib}, the core of ${src}: "
        "only tests/${tests} and bench/ may")
    endif()
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
endfunction()

# A program: <name> in build/bin.
#   qv_program(NAME SOURCES ... LIBS ... RUNTIME module...)
# RUNTIME as for qv_component: a test that starts it (qv_test DEPENDS)
# registers them.
function(qv_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;RUNTIME" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_property(TARGET ${name} PROPERTY QV_RUNTIME ${A_RUNTIME})
  if(A_XMLREG)
    configure_file(${A_XMLREG} ${CMAKE_BINARY_DIR}/xmlreg/${name}.xml COPYONLY)
  endif()
  _qv_hidden(${name})
  target_link_libraries(${name} PRIVATE qvplatform ${A_LIBS})
  if(TARGET qvcommon)
    target_link_libraries(${name} PRIVATE qvcommon)
  endif()
  _qv_test_fixture(${name})
  # The sanitizer build runs the programs only under the tests, which start
  # them many times: at a fixed address a start skips its ~120k relocations.
  if(QV_SANITIZE)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
endfunction()

# A GoogleTest program in build/tests, registered with CTest:
#
#   qv_test(NAME [SEPARATE] SOURCES a.cpp b.cpp LIBS lib... MODULES qvxml qvliTickets
#           DEPENDS target... TIMEOUT seconds SHARDS n)
#
# A test program's sources compile in unity batches: at -O0 each unit
# compiles again every template instance it uses. SEPARATE compiles them one
# by one, for programs whose files define the same names at file scope or
# whose tests sit outside the anonymous namespace of their fixture.
# MODULES are component libraries the test support registers into every
# test's fresh QV_ROOT (each qv::test::RootTest), after building them first,
# together with what they need at run time: the RUNTIME modules of each, and
# theirs in turn, and those of the DEPENDS targets. Those come first (what a
# module needs before it), the MODULES last in their order, so that a
# fixture named there takes the ProgIDs of the real module it stands in for.
# EXACT registers the MODULES alone, for a test that needs one of those
# absent.
# DEPENDS are targets only built first (modules a test registers itself,
# programs it runs). Tests get QV_BUILD_DIR so they find modules and programs.
# SHARDS n registers the program as n tests NAME/0... of a part of its cases
# each, for programs whose cases together take long.
# Every test links the foundation (qvcommon) and the test support with calls
# by name (qvtestscript: script.h, args.h, text.h, registration.h).
function(qv_test name)
  cmake_parse_arguments(A "SEPARATE;EXACT" "TIMEOUT;SHARDS" "SOURCES;LIBS;MODULES;DEPENDS" ${ARGN})
  set(sources ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  if(A_MODULES)
    if(NOT TARGET qvtestsupport)
      message(FATAL_ERROR "qv_test(${name} MODULES ...) needs the test support library")
    endif()
    # Written once every target is known (_qv_test_modules), and compiled
    # on its own, since a unity batch is made before then.
    set(modules_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_modules.cpp)
    set_source_files_properties(${modules_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    list(APPEND sources ${modules_src})
  endif()
  add_executable(${name} ${sources})
  if(A_MODULES)
    set_target_properties(${name} PROPERTIES QV_TEST_MODULES "${A_MODULES}" QV_TEST_DEPENDS "${A_DEPENDS}"
      QV_TEST_EXACT "${A_EXACT}" QV_TEST_MODULES_SRC ${modules_src})
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _qv_test_modules [[${name}]])")
  endif()
  target_compile_options(${name} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Linked at a fixed address: a position-independent test program of the
  # sanitizer build starts with some 240k relocations to apply, about one
  # written page (a fault) per 160 of them, in every start of it and of its
  # children.
  target_link_options(${name} PRIVATE -no-pie)
  # The support library brings main(), which also runs child entries; the
  # foundation and calls by name (script.h) come with every test.
  if(TARGET qvtestsupport)
    target_link_libraries(${name} PRIVATE qvplatform qvcommon qvtestsupport qvtestscript GTest::gtest Threads::Threads ${A_LIBS})
    _qv_use_pch(${name} tests)
  else()
    target_link_libraries(${name} PRIVATE qvplatform GTest::gtest GTest::gtest_main Threads::Threads ${A_LIBS})
  endif()
  _qv_core_folders(${name} ${A_LIBS})
  if(A_MODULES OR A_DEPENDS)
    add_dependencies(${name} ${A_MODULES} ${A_DEPENDS})
  endif()
  if(NOT A_SEPARATE)
    _qv_unity(${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # intercept_tls_get_addr=0: this compiler's sanitizer runtime now and then
  # takes a module's thread-local block for an old loader's and its leak
  # check at exit dies reading it ("Tracer caught signal 11"); the blocks
  # are heap blocks the check still reaches without the interception.
  set(env "QV_BUILD_DIR=${CMAKE_BINARY_DIR};QV_TEST_TIMEOUT=${A_TIMEOUT};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/tests/ubsan.supp")
  if(A_SHARDS GREATER 1)
    # A long program runs as SHARDS tests of a part of its cases each
    # (Google Test's sharding), so they run side by side.
    math(EXPR last "${A_SHARDS} - 1")
    set(added)
    foreach(i RANGE ${last})
      list(APPEND added ${name}/${i})
      add_test(NAME ${name}/${i} COMMAND ${name})
      set_tests_properties(${name}/${i} PROPERTIES TIMEOUT ${A_TIMEOUT}
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    set(added ${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
  endif()
  if(QV_TEST_PYTHON_DIR)
    set_tests_properties(${added} PROPERTIES ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${QV_TEST_PYTHON_DIR}")
  endif()
endfunction()

# Page tests: a test program whose cases are pages of the calling folder,
# each compared with <page>.expected beside it (tests/support/page_tests.h):
#
#   qv_page_tests(NAME PAGES a.htm b.htm MODULES module... DEPENDS target... TIMEOUT seconds)
#
# The pages are packed into the test package <build>/tests/pages/NAME.zip,
# with tests/support/pagetest.js (println, done) at its top for each to
# include; each opens in a browser window of the browser module
# (registered, with the scheme handlers, before the MODULES).
function(qv_page_tests name)
  cmake_parse_arguments(A "" "TIMEOUT" "PAGES;MODULES;DEPENDS" ${ARGN})
  if(NOT A_PAGES)
    message(FATAL_ERROR "qv_page_tests(${name}): no PAGES")
  endif()
  set(zip ${CMAKE_BINARY_DIR}/tests/pages/${name}.zip)
  set(script ${CMAKE_SOURCE_DIR}/tests/support/pagetest.js)
  set(inputs ${script})
  set(names "")
  foreach(p ${A_PAGES})
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${p})
    string(APPEND names "\"${p}\", ")
  endforeach()
  # Made beside and moved into place whole, as the content package is.
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/pages
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}.new
    COMMAND zip -q -X ${zip}.new ${A_PAGES}
    COMMAND zip -q -X -j ${zip}.new ${script}
    COMMAND ${CMAKE_COMMAND} -E rename ${zip}.new ${zip}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DEPENDS ${inputs}
    COMMENT "Packing the pages of ${name}"
    VERBATIM)
  add_custom_target(${name}_package DEPENDS ${zip})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}_pages.cpp)
  file(CONFIGURE OUTPUT ${src} @ONLY CONTENT
"// Generated by qv_page_tests(): the pages of this program.
#include \"page_tests.h\"

static const ::qv::test::PageTests qv_page_tests{\"tests/pages/@name@.zip\", \"@folder@\", {@names@}};
")
  set(timeout)
  if(A_TIMEOUT)
    set(timeout TIMEOUT ${A_TIMEOUT})
  endif()
  qv_test(${name} SOURCES ${src} LIBS qvtestpages MODULES qvluBrowser qvliZivStream qvliUrlProto ${A_MODULES}
    DEPENDS ${name}_package ${A_DEPENDS} ${timeout})
endfunction()

# Appends to the caller's `order` what target needs at run time (its
# RUNTIME modules, theirs first), each once; `seen` holds those visited.
function(_qv_runtime_of target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_property(needs TARGET ${target} PROPERTY QV_RUNTIME)
  foreach(m ${needs})
    if(m IN_LIST seen)
      continue()
    endif()
    if(NOT TARGET ${m})
      message(FATAL_ERROR "${target}: RUNTIME names ${m}, which is no target")
    endif()
    list(APPEND seen ${m})
    _qv_runtime_of(${m})
    list(APPEND order ${m})
  endforeach()
  set(seen ${seen} PARENT_SCOPE)
  set(order ${order} PARENT_SCOPE)
endfunction()

# Runs at the end of the top folder, when every target is defined: writes the
# test's list of modules (qv_test) closed over RUNTIME, and builds them first.
function(_qv_test_modules test)
  get_target_property(modules ${test} QV_TEST_MODULES)
  get_target_property(depends ${test} QV_TEST_DEPENDS)
  get_target_property(exact ${test} QV_TEST_EXACT)
  get_target_property(modules_src ${test} QV_TEST_MODULES_SRC)
  set(order)
  if(NOT exact)
    set(seen ${modules})
    foreach(t ${modules} ${depends})
      _qv_runtime_of(${t})
    endforeach()
  endif()
  set(all ${order} ${modules})
  set(names "")
  foreach(m ${all})
    get_target_property(type ${m} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      string(APPEND names "\"${m}\", ")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${modules_src} @ONLY CONTENT
"// Generated by qv_test(): the modules registered into each test's root.
#include \"qvtest.h\"

static const ::qv::test::TestModules qv_test_modules{@names@};
")
  if(order)
    add_dependencies(${test} ${order})
  endif()
endfunction()

# A Google Benchmark program in build/bench (not a test), with the benches'
# shared helpers (bench/support) on its include path. DEPENDS are targets
# built first (the modules it registers).
function(qv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  target_link_libraries(${name} PRIVATE qvplatform benchmark::benchmark Threads::Threads ${A_LIBS})
  if(TARGET qvtestsupport)
    target_link_libraries(${name} PRIVATE qvtestsupport GTest::gtest)
    _qv_use_pch(${name} tests)
  endif()
  _qv_core_folders(${name} ${A_LIBS})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
endfunction()

# A floor a benchmark starts as a program of its own (a minimal tray, a
# minimal web view): it links only the system's libraries PKGS names, so
# neither our libraries nor the benchmark's weigh on its start or its size.
function(qv_bench_floor name)
  cmake_parse_arguments(A "" "" "SOURCES;PKGS" ${ARGN})
  pkg_check_modules(QV_FLOOR_${name} REQUIRED IMPORTED_TARGET ${A_PKGS})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE PkgConfig::QV_FLOOR_${name})
endfunction()

# One area of the platform core, compiled into qvplatform.so. The areas in
# QV_PLATFORM_UNITY build as unity sources (measured: about 40% less CPU);
# their files must not define the same names at file scope.
set(QV_PLATFORM_UNITY com fs proc)
function(qv_platform_area area)
  add_library(qvplat_${area} OBJECT ${ARGN})
  target_include_directories(qvplat_${area} PRIVATE ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(qvplat_${area} PRIVATE PkgConfig::SQLITE3 Threads::Threads)
  if(area IN_LIST QV_PLATFORM_UNITY)
    _qv_unity(qvplat_${area})
  endif()
endfunction()

# Adds every folder below dir that has a CMakeLists.txt, walking down
# through folders without one (the subsystem groups); "support" and "peers"
# first, since other folders link what they build.
function(qv_add_tree dir)
  _qv_leaf_folders(${dir} folders)
  set(first ${folders})
  list(FILTER first INCLUDE REGEX "/(support|peers)$")
  list(FILTER folders EXCLUDE REGEX "/(support|peers)$")
  foreach(f ${first} ${folders})
    add_subdirectory(${CMAKE_SOURCE_DIR}/${f})
  endforeach()
endfunction()

# A text file built in: appends to var a generated source that defines
# std::string_view <function>() (namespace-qualified, declared in header,
# which is found from the calling folder) as the file's bytes; data() ends
# with a NUL. The source names the file by its name only, so that another
# clone compiles the same text.
#   qv_embed_text(sources binding.js qv::webbind::Script webbind/webbind.h)
function(qv_embed_text var file function header)
  get_filename_component(in ${file} ABSOLUTE)
  get_filename_component(name ${file} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedText.cmake)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DFUNCTION=${function} -DHEADER=${header} -P ${script}
    DEPENDS ${in} ${script}
    COMMENT "Building ${name} in")
  set_source_files_properties(${out} PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR})
  set(${var} ${${var}} ${out} PARENT_SCOPE)
endfunction()

# Resources of a module: builds the resource description file (strings,
# menus, images by file; docs/resources.md) into target's ".qvres" section,
# where LoadStringW, LoadMenuW and LoadImageW find them by id.
#   qv_resources(qvluTray Tray.qvrc)
function(qv_resources target file)
  get_filename_component(in ${file} ABSOLUTE)
  get_filename_component(dir ${in} DIRECTORY)
  get_filename_component(name ${file} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Resources.cmake)
  # The images it names rebuild it too.
  file(STRINGS ${in} lines REGEX "^[ \t]*image[ \t]")
  set(images)
  foreach(l ${lines})
    if(l MATCHES "\"([^\"]+)\"")
      if(IS_ABSOLUTE ${CMAKE_MATCH_1})
        list(APPEND images ${CMAKE_MATCH_1})
      else()
        list(APPEND images ${dir}/${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
  string(MAKE_C_IDENTIFIER ${target} symbol)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DNAME=${symbol} -P ${script}
    DEPENDS ${in} ${images} ${script}
    COMMENT "Building the resources ${name}")
  target_sources(${target} PRIVATE ${out})
endfunction()

# --- layout -------------------------------------------------------------------

# A source folder whose tests live at another folder's path says so here:
#   qv_tested_by(content/DeviceContent)      (a path below tests/)
function(qv_tested_by path)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY QV_TESTED_BY_${here} ${path})
endfunction()

# Where the tests of source folder src (relative to the source tree) are,
# below tests/: the same path without "infrastructure/", or the folder its
# qv_tested_by names.
function(_qv_tests_of src out)
  get_property(elsewhere GLOBAL PROPERTY QV_TESTED_BY_${src})
  if(elsewhere)
    set(${out} ${elsewhere} PARENT_SCOPE)
  else()
    string(REGEX REPLACE "^infrastructure/" "" mirror ${src})
    set(${out} ${mirror} PARENT_SCOPE)
  endif()
endfunction()

# The folders below dir that have a CMakeLists.txt, walking down through
# folders without one, as qv_add_tree adds them; relative to the source tree.
function(_qv_leaf_folders dir out)
  set(found)
  file(GLOB subs LIST_DIRECTORIES true ${dir}/*)
  list(SORT subs)
  foreach(s ${subs})
    if(NOT IS_DIRECTORY ${s})
      continue()
    endif()
    if(EXISTS ${s}/CMakeLists.txt)
      file(RELATIVE_PATH r ${CMAKE_SOURCE_DIR} ${s})
      list(APPEND found ${r})
    else()
      _qv_leaf_folders(${s} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Labels every test with its group (the first folder below tests/:
# portmap, platform, tools...), so that `ctest -L portmap` runs one group.
function(_qv_label_tests)
  get_property(subs DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTY SUBDIRECTORIES)
  foreach(s ${subs})
    file(RELATIVE_PATH r ${CMAKE_SOURCE_DIR}/tests ${s})
    string(REGEX REPLACE "/.*" "" group "${r}")
    set_property(DIRECTORY ${s} PROPERTY LABELS ${group})
  endforeach()
endfunction()

# Called once, after every folder: each source folder has its tests at the
# same path below tests/ (infrastructure/<group>/<P> -> tests/<group>/<P>),
# or names where they are with qv_tested_by; each test folder has its source
# folder. tests/support and tests/peers hold shared test code.
set(QV_SOURCE_TOPS common framework platform infrastructure jobcontrol ui programs colour support tools)
function(qv_check_layout)
  set(sources)
  foreach(top ${QV_SOURCE_TOPS})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${top})
      if(top STREQUAL "common")
        list(APPEND sources common)
      else()
        _qv_leaf_folders(${CMAKE_SOURCE_DIR}/${top} more)
        list(APPEND sources ${more})
      endif()
    endif()
  endforeach()
  set(problems)
  foreach(src ${sources})
    _qv_tests_of(${src} tests)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/${tests}/CMakeLists.txt)
      string(APPEND problems "\n  ${src}: no tests/${tests}/CMakeLists.txt (or say where they are with qv_tested_by)")
    endif()
    # The deliverable's name finds its folder with one grep: the first line
    # says "# <target>: ...".
    if(NOT src MATCHES "^(common|platform/)")
      file(STRINGS ${CMAKE_SOURCE_DIR}/${src}/CMakeLists.txt first LIMIT_COUNT 1)
      string(REGEX MATCH "^# ([A-Za-z0-9_]+)[,:]" named "${first}")
      if(NOT named OR NOT TARGET ${CMAKE_MATCH_1})
        string(APPEND problems "\n  ${src}/CMakeLists.txt: its first line does not name its deliverable (\"# <target>: ...\")")
      endif()
    endif()
  endforeach()
  _qv_leaf_folders(${CMAKE_SOURCE_DIR}/tests tests)
  foreach(t ${tests})
    string(REGEX REPLACE "^tests/" "" mirror ${t})
    # support/EndToEnd: the support family's whole loop, no one source folder's.
    if(mirror MATCHES "^(support|peers|support/EndToEnd)$")
      continue()
    endif()
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${mirror} AND NOT EXISTS ${CMAKE_SOURCE_DIR}/infrastructure/${mirror})
      string(APPEND problems "\n  ${t}: no source folder ${mirror}/ or infrastructure/${mirror}/")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Sources and tests are not on the same paths:${problems}")
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests)
    _qv_label_tests()
  endif()
endfunction()
