# Interface declarations: qv_interfaces(<file>.idl ...) turns each file into
# a library qvidl_<stem>: its member tables (static), whose include folder
# has the generated <stem>.h, and its proxies and stubs (qvidl_<stem>_proxy.so). A library that implements or calls
# the interfaces links qvidl_<stem>; a file that imports another links that
# file's library. Every declaration is also checked across the whole tree
# (GUIDs unique, DISPIDs unique per interface) by the qv_declarations target.

# A version manager's shim on PATH costs about a second a call (the build
# runs the generator some eighty times, the tests start peers per test): the
# interpreter the shim picks is asked for once and run directly.
if(NOT DEFINED Python3_EXECUTABLE)
  find_program(_qv_python3 python3 NO_CACHE)
  if(_qv_python3)
    execute_process(COMMAND ${_qv_python3} -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE _qv_python3_real OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _qv_rc ERROR_QUIET)
    if(_qv_rc EQUAL 0 AND IS_ABSOLUTE "${_qv_python3_real}" AND EXISTS "${_qv_python3_real}")
      set(Python3_EXECUTABLE ${_qv_python3_real} CACHE FILEPATH "The Python interpreter the build and the tests run")
    endif()
  endif()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The tests find that interpreter first as "python3" on their PATH; it is
# started by its own path, so that a virtual environment stays in force.
set(QV_TEST_PYTHON_DIR ${CMAKE_BINARY_DIR}/tests/python)
file(CONFIGURE OUTPUT ${QV_TEST_PYTHON_DIR}/python3 CONTENT "#!/bin/sh\nexec '${Python3_EXECUTABLE}' \"$@\"\n")
file(CHMOD ${QV_TEST_PYTHON_DIR}/python3 PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QV_IDL_TOOL ${CMAKE_SOURCE_DIR}/tools/qvidl/qvidl.py)
set_property(GLOBAL PROPERTY QV_IDL_FILES "")
# Imports are found by name in any folder that holds declarations.
set(_qv_idl_dirs)
foreach(top platform common contracts framework infrastructure jobcontrol ui programs colour support tools tests)
  file(GLOB_RECURSE _qv_idls ${CMAKE_SOURCE_DIR}/${top}/*.idl)
  foreach(f ${_qv_idls})
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND _qv_idl_dirs ${d})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _qv_idl_dirs)
set_property(GLOBAL PROPERTY QV_IDL_DIRS "${_qv_idl_dirs}")

# The generator's run over one declaration file; sets abs, stem and gen
# (the output folder) in the caller's scope.
macro(_qv_generate_interfaces f)
  get_filename_component(abs ${f} ABSOLUTE)
  get_filename_component(stem ${f} NAME_WE)
  set(gen ${CMAKE_BINARY_DIR}/gen/${stem})
  set(search)
  get_property(dirs GLOBAL PROPERTY QV_IDL_DIRS)
  foreach(d ${dirs})
    list(APPEND search -I ${d})
  endforeach()
  add_custom_command(OUTPUT ${gen}/${stem}.h ${gen}/${stem}_tables.cpp ${gen}/${stem}_proxy.cpp
    COMMAND Python3::Interpreter ${QV_IDL_TOOL} --out ${gen} --depfile ${gen}/${stem}.d ${search} ${abs}
    DEPENDS ${abs} ${QV_IDL_TOOL}
    DEPFILE ${gen}/${stem}.d
    COMMENT "Generating ${stem}.h from ${f}"
    VERBATIM)
endmacro()

# A proxy library is linked even where nothing names one of its symbols:
# loading it is what registers its proxies and stubs.
set(CMAKE_LINK_LIBRARY_USING_QV_LOADED "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_QV_LOADED_SUPPORTED TRUE)

function(qv_interfaces)
  foreach(f ${ARGN})
    _qv_generate_interfaces(${f})
    add_library(qvidl_${stem}_tables STATIC ${gen}/${stem}_tables.cpp)
    _qv_hidden(qvidl_${stem}_tables)
    target_include_directories(qvidl_${stem}_tables PUBLIC ${gen})
    target_link_libraries(qvidl_${stem}_tables PUBLIC qvplatform)
    add_library(qvidl_${stem} INTERFACE)
    target_link_libraries(qvidl_${stem} INTERFACE qvidl_${stem}_tables)
    # A contract's folder comes with it: the small helpers of its texts
    # stand beside the declarations.
    get_filename_component(dir ${abs} DIRECTORY)
    string(FIND "${dir}/" "${CMAKE_SOURCE_DIR}/contracts/" in_contracts)
    if(in_contracts EQUAL 0)
      target_include_directories(qvidl_${stem} INTERFACE ${dir})
    endif()
    # Imported declarations: their headers and tables come with their library
    # (the platform core's with qvplatform).
    set(imported)
    get_property(core GLOBAL PROPERTY QV_PLATFORM_IDL_STEMS)
    file(STRINGS ${abs} imports REGEX "^[ \t]*import[ \t]+\"[^\"]+\"")
    foreach(line ${imports})
      string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" imp ${line})
      get_filename_component(istem ${imp} NAME_WE)
      if(NOT istem IN_LIST core)
        list(APPEND imported qvidl_${istem})
      endif()
    endforeach()
    target_link_libraries(qvidl_${stem}_tables PUBLIC ${imported})
    # The declaration's names alone (ProgIDs, result codes, GUIDs): its
    # header and those it imports, for a target that creates the class by
    # ProgID and calls it through interfaces it links otherwise.
    add_library(qvidl_${stem}_names INTERFACE)
    target_include_directories(qvidl_${stem}_names INTERFACE ${gen})
    if(in_contracts EQUAL 0)
      target_include_directories(qvidl_${stem}_names INTERFACE ${dir})
    endif()
    list(TRANSFORM imported APPEND _names OUTPUT_VARIABLE imported_names)
    target_link_libraries(qvidl_${stem}_names INTERFACE ${imported_names})
    # Its users wait for the header: the tables' build is what generates it.
    add_dependencies(qvidl_${stem}_names qvidl_${stem}_tables)
    # The proxies and stubs are one shared library, so that a process that
    # loads many modules using the same interfaces has them once (loading
    # and relocating a copy per module was most of a module's start).
    add_library(qvidl_${stem}_proxy SHARED ${gen}/${stem}_proxy.cpp)
    _qv_hidden(qvidl_${stem}_proxy)
    _qv_shared_object(qvidl_${stem}_proxy)
    target_link_libraries(qvidl_${stem}_proxy PRIVATE qvidl_${stem}_tables)
    target_link_libraries(qvidl_${stem} INTERFACE "$<LINK_LIBRARY:QV_LOADED,qvidl_${stem}_proxy>")
    set_property(GLOBAL APPEND PROPERTY QV_IDL_FILES ${abs})
  endforeach()
endfunction()

# Interfaces of the platform core itself: generated like the others, but
# compiled into qvplatform.so (area's objects), so that every process has
# their proxies and stubs once, and their header comes with qvplatform.
function(qv_platform_interfaces area)
  foreach(f ${ARGN})
    _qv_generate_interfaces(${f})
    target_sources(qvplat_${area} PRIVATE ${gen}/${stem}_tables.cpp ${gen}/${stem}_proxy.cpp ${gen}/${stem}.h)
    set_source_files_properties(${gen}/${stem}_tables.cpp ${gen}/${stem}_proxy.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    target_include_directories(qvplat_${area} PRIVATE ${gen})
    set_property(GLOBAL APPEND PROPERTY QV_PLATFORM_IDL_DIRS ${gen})
    set_property(GLOBAL APPEND PROPERTY QV_PLATFORM_IDL_STEMS ${stem})
    set_property(GLOBAL APPEND PROPERTY QV_IDL_FILES ${abs})
  endforeach()
endfunction()

# Called once, after every folder: the cross-tree check of the declarations.
function(qv_check_declarations)
  get_property(files GLOBAL PROPERTY QV_IDL_FILES)
  get_property(dirs GLOBAL PROPERTY QV_IDL_DIRS)
  # A generated <stem>.h is found by its name alone: no header of the
  # sources may have it.
  set(stems)
  foreach(f ${files})
    get_filename_component(stem ${f} NAME_WE)
    list(APPEND stems ${stem})
  endforeach()
  set(clashes)
  foreach(top platform common contracts framework infrastructure jobcontrol ui programs colour support tools tests bench)
    file(GLOB_RECURSE headers ${CMAKE_SOURCE_DIR}/${top}/*.h)
    foreach(h ${headers})
      get_filename_component(name ${h} NAME_WE)
      if(name IN_LIST stems)
        file(RELATIVE_PATH r ${CMAKE_SOURCE_DIR} ${h})
        string(APPEND clashes "\n  ${r}: the generated header of ${name}.idl has its name")
      endif()
    endforeach()
  endforeach()
  if(clashes)
    message(FATAL_ERROR "Headers named after a declaration file:${clashes}")
  endif()
  set(search)
  foreach(d ${dirs})
    list(APPEND search -I ${d})
  endforeach()
  if(files)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/gen)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/gen/declarations.checked
      COMMAND Python3::Interpreter ${QV_IDL_TOOL} --check ${search} ${files}
      COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/gen/declarations.checked
      DEPENDS ${files} ${QV_IDL_TOOL}
      COMMENT "Checking interface declarations"
      VERBATIM)
    add_custom_target(qv_declarations ALL DEPENDS ${CMAKE_BINARY_DIR}/gen/declarations.checked)
  endif()
endfunction()
