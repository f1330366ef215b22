# What every schema's PATCH script (qv_soapcpp2) changes alike in the
# generated code: include(${QV_SOAP_FIXES}), with DIR and PREFIX as the
# script is given them. Sets serialisers to the serialiser files.

# The generator stamps each file with the time it ran: a fixed stamp lets the
# compiler cache reuse what an unchanged schema compiles to.
macro(fixed_stamp)
  string(REGEX REPLACE "(SOAP_SOURCE_STAMP\\(\"@\\(#\\) [A-Za-z0-9_.]+ ver [0-9.]+) [0-9: -]+ GMT\"\\)" "\\1\")" text "${text}")
endmacro()

# The serialisers: one file, or the parts qv_soapcpp2(... PARTS) splits them in.
file(GLOB serialisers ${DIR}/${PREFIX}C.cpp ${DIR}/${PREFIX}C_[0-9][0-9][0-9].cpp)

# Any code is a valid value of an enumeration: a signed 32-bit base.
function(int_enum_base)
  file(READ ${DIR}/${PREFIX}Stub.h text)
  string(REGEX REPLACE "\nenum ([A-Za-z0-9_]+) {" "\nenum \\1 : int {" text "${text}")
  file(WRITE ${DIR}/${PREFIX}Stub.h "${text}")
endfunction()
