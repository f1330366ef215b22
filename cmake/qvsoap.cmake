# SOAP schemas: a schema is a header file of ours that soapcpp2 turns into
# serialisers and call stubs at build time, its code in a C++ namespace of
# its own (-q), so that several schemas live in one process. They share one
# environment: the header and fault records gSOAP's runtime calls by fixed
# names, generated once here from SoapEnv.gsoap beside this file into the
# object library qvsoapenv, which qvliSoapRt (infrastructure/agent/SoapWrap)
# carries; every schema's code links qvliSoapRt.
find_package(PkgConfig REQUIRED)
find_program(QV_SOAPCPP2 soapcpp2 REQUIRED)
pkg_check_modules(GSOAPPP REQUIRED IMPORTED_TARGET gsoap++)

# qv_soapcpp2(var prefix header [extra-suffix ...] [PATCH script] [PARTS n]):
# runs soapcpp2 over a header at build time, its code in namespace prefix; var
# gets the sources and var_DIR their folder. The extras name further generated
# files (Client.cpp for the call stubs, Server.cpp for the service skeletons).
# A header may #import others of its folder; any of them changing
# regenerates. PATCH names a CMake script run after generation (given DIR and
# PREFIX, and QV_SOAP_FIXES: SoapFixes.cmake, what all such scripts share), for
# what the generated code must do otherwise. PARTS splits the
# serialisers over n files (prefixC_001.cpp...) in place of prefixC.cpp, which
# compile in parallel: one unit of a large schema takes minutes.
function(qv_soapcpp2 var prefix header)
  cmake_parse_arguments(A "" "PATCH;PARTS" "" ${ARGN})
  get_filename_component(input ${header} ABSOLUTE)
  get_filename_component(inputdir ${input} DIRECTORY)
  file(GLOB imports CONFIGURE_DEPENDS ${inputdir}/*.gsoap)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/soapcpp2_${prefix})
  set(options -q${prefix} -n -L -x -w -I${inputdir})
  if(A_PARTS)
    if(NOT A_PARTS MATCHES "^[1-9][0-9]?$")
      message(FATAL_ERROR "qv_soapcpp2(${prefix}): PARTS is 1 to 99, not ${A_PARTS}")
    endif()
    set(out)
    foreach(i RANGE 1 ${A_PARTS})
      string(LENGTH ${i} digits)
      math(EXPR zeros "3 - ${digits}")
      string(REPEAT 0 ${zeros} pad)
      list(APPEND out ${dir}/${prefix}C_${pad}${i}.cpp)
    endforeach()
    string(REPLACE ";" "," files "${out}")
    string(REPLACE ";" " " options "${options}")
    set(split ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SoapSplit.cmake)
    set(generate ${CMAKE_COMMAND} -DSOAPCPP2=${QV_SOAPCPP2} -DOPTIONS=${options} -DINPUT=${input}
      -DDIR=${dir} -DPREFIX=${prefix} -DFILES=${files} -P ${split})
  else()
    set(out ${dir}/${prefix}C.cpp)
    set(split)
    set(generate ${QV_SOAPCPP2} ${options} -d ${dir} ${input})
  endif()
  set(patch)
  set(fixes)
  if(A_PATCH)
    get_filename_component(A_PATCH ${A_PATCH} ABSOLUTE)
    set(fixes ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SoapFixes.cmake)
    set(patch COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DPREFIX=${prefix} -DQV_SOAP_FIXES=${fixes} -P ${A_PATCH})
  endif()
  foreach(extra ${A_UNPARSED_ARGUMENTS})
    list(APPEND out ${dir}/${prefix}${extra})
  endforeach()
  add_custom_command(OUTPUT ${out} ${dir}/${prefix}H.h ${dir}/${prefix}Stub.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${generate}
    ${patch}
    DEPENDS ${input} ${imports} ${A_PATCH} ${fixes} ${split} VERBATIM)
  set_source_files_properties(${out} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
  set(${var} ${out} PARENT_SCOPE)
  set(${var}_DIR ${dir} PARENT_SCOPE)
endfunction()

set(_qv_soap_env ${CMAKE_BINARY_DIR}/gen/soapcpp2_env)
add_custom_command(OUTPUT ${_qv_soap_env}/envC.cpp ${_qv_soap_env}/envH.h ${_qv_soap_env}/envStub.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_qv_soap_env}
  COMMAND ${QV_SOAPCPP2} -penv -C -L -x -w -d ${_qv_soap_env} ${CMAKE_CURRENT_LIST_DIR}/SoapEnv.gsoap
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/SoapEnv.gsoap VERBATIM)
set_source_files_properties(${_qv_soap_env}/envC.cpp PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
add_library(qvsoapenv OBJECT ${_qv_soap_env}/envC.cpp)
target_include_directories(qvsoapenv PUBLIC ${_qv_soap_env})
target_link_libraries(qvsoapenv PUBLIC PkgConfig::GSOAPPP)
