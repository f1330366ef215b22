# Run after soapcpp2 over the colour-workflow schema (cmake -DDIR= -DPREFIX= -P):
# where gSOAP 2.8's generated code reads or writes otherwise than the printer
# and its peers, the generated code is changed here, once for all types. A
# fix that no longer finds its place stops the build.

include(${QV_SOAP_FIXES})
macro(must_change what)
  if(text STREQUAL before)
    message(FATAL_ERROR "GeneratedFixes: not found: ${what}")
  endif()
endmacro()
# The five stubs must hold count places matching pattern.
function(must_count pattern count what)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  list(LENGTH found n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "GeneratedFixes: ${n} ${what} in the stubs, not ${count}")
  endif()
endfunction()

set(all "")
foreach(serialiser ${serialisers})
  file(READ ${serialiser} text)
  # Enumerations: a decimal code outside the table is kept as it is (2.8
  # checks the range), empty text is code 0 (2.8: an error).
  string(REGEX REPLACE " \\|\\| n < 0 \\|\\| n > -?[0-9]+\\)" ")" text "${text}")
  string(REPLACE "\telse if (!*s)\n\t\treturn soap->error = SOAP_EMPTY;\n" "\telse if (!*s)\n\t\t*a = {};\n" text "${text}")
  # An empty-element tag leaves the value as it was (2.8 reads it as empty
  # text).
  string(REGEX REPLACE "\tint err = (soap_s2[A-Za-z0-9_]+)\\(soap, soap_value\\(soap\\), a\\);"
    "\tint err = soap->body ? \\1(soap, soap_value(soap), a) : SOAP_OK;" text "${text}")
  # A required string attribute is written only when it is not empty (2.8
  # writes name="").
  string(REGEX REPLACE "\n\tsoap_set_attr\\(soap, (\"[A-Za-z:]+\"), soap_std__string2s\\(soap, (\\(\\([A-Za-z0-9_]+\\*\\)a\\)->[A-Za-z0-9_]+)\\), 1\\);"
    "\n\tif (!\\2.empty())\n\t\tsoap_set_attr(soap, \\1, soap_std__string2s(soap, \\2), 1);" text "${text}")
  # A flag set's tokens must be its literals (2.8 drops any other).
  string(REGEX REPLACE "\t\\*a = \\(enum ([A-Za-z0-9_]+)\\)soap_code_bits\\((soap_codes_[A-Za-z0-9_]+), s\\);\n\treturn SOAP_OK;"
    "\tLONG64 bits = *a;\n\tif (ReadFlagText(soap, \\2, s, &bits))\n\t\treturn soap->error;\n\t*a = (enum \\1)bits;\n\treturn SOAP_OK;"
    text "${text}")
  string(REPLACE "#include \"${PREFIX}H.h\"" "#include \"${PREFIX}H.h\"\n#include \"ColorFlowReceive.h\"" text "${text}")
  fixed_stamp()
  string(APPEND all "${text}")
  file(WRITE ${serialiser} "${text}")
endforeach()
foreach(wanted "if (!((_PMS__NEW_CUSTOM_MEDIUM_REQUEST*)a)->donorId.empty())" "\t\t*a = {};\n"
    "int err = soap->body ? soap_s2RMS__Result(soap, soap_value(soap), a) : SOAP_OK;"
    "ReadFlagText(soap, soap_codes_RMS__JobDataType," "ReadFlagText(soap, soap_codes_RMS__MediaSourceStatusFlags,")
  string(FIND "${all}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "GeneratedFixes: not found: ${wanted}")
  endif()
endforeach()

int_enum_base()

file(READ ${DIR}/${PREFIX}Client.cpp text)
# The actions take the build's schema host, as the namespace table does.
set(before "${text}")
string(REPLACE "soap_action = \"http://colour-schema.invalid/" "soap_action = QV_COLORFLOW_SCHEMA_HOST \"/" text "${text}")
must_change("the actions' host")
# Headers and faults are read by the schema's own receive half
# (ColorFlowReceive.cpp): the environment's header reader takes an entry that
# must be understood unchecked, and the runtime's fault reader matches the
# code by the answer's prefix and answers a body without a fault with the
# HTTP status.
set(before "${text}")
string(REPLACE "#include \"${PREFIX}H.h\"" "#include \"${PREFIX}H.h\"\n#include \"ColorFlowReceive.h\"" text "${text}")
string(REPLACE "return soap_recv_fault(soap, 0);" "return RecvColorFlowFault(soap);" text "${text}")
string(REPLACE " || soap_recv_header(soap)" " || RecvColorFlowHeader(soap)" text "${text}")
must_count("RecvColorFlowFault|RecvColorFlowHeader" 10 "receive calls")
# The answer guard's code ends every call whose answer is malformed, however
# the runtime's reading ended.
string(REPLACE "return soap_closesock(soap);" "return CloseColorFlowAnswer(soap);" text "${text}")
must_count("CloseColorFlowAnswer" 20 "closes")
fixed_stamp()
file(WRITE ${DIR}/${PREFIX}Client.cpp "${text}")
