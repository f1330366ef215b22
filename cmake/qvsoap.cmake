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

# qv_soapcpp2(var prefix header [extra-suffix ...] [PATCH script]): runs
# soapcpp2 over a header at build time, its code in namespace prefix; var gets
# the sources and var_DIR their folder. The extras name further generated
# files (Client.cpp for the call stubs, Server.cpp for the service skeletons).
# A header may #import others of its folder; any of them changing
# regenerates. PATCH names a CMake script run after generation (given DIR and
# PREFIX), for what the generated code must do otherwise.
function(qv_soapcpp2 var prefix header)
  cmake_parse_arguments(A "" "PATCH" "" ${ARGN})
  get_filename_component(input ${header} ABSOLUTE)
  get_filename_component(inputdir ${input} DIRECTORY)
  file(GLOB imports CONFIGURE_DEPENDS ${inputdir}/*.gsoap)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/soapcpp2_${prefix})
  set(out ${dir}/${prefix}C.cpp)
  set(patch)
  if(A_PATCH)
    get_filename_component(A_PATCH ${A_PATCH} ABSOLUTE)
    set(patch COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DPREFIX=${prefix} -P ${A_PATCH})
  endif()
  foreach(extra ${A_UNPARSED_ARGUMENTS})
    list(APPEND out ${dir}/${prefix}${extra})
  endforeach()
  add_custom_command(OUTPUT ${out} ${dir}/${prefix}H.h ${dir}/${prefix}Stub.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QV_SOAPCPP2} -q${prefix} -n -L -x -w -I${inputdir} -d ${dir} ${input}
    ${patch}
    DEPENDS ${input} ${imports} ${A_PATCH} VERBATIM)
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
