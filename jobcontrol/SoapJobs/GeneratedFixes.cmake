# Run after soapcpp2 over the job-control schema (cmake -DDIR= -DPREFIX= -P):
# where gSOAP 2.8's generated code reads or writes otherwise than the
# printer's peers, the generated code is changed here, once for all types.

# The serialisers: one file, or the parts qv_soapcpp2(... PARTS) splits them in.
file(GLOB serialisers ${DIR}/${PREFIX}C.cpp ${DIR}/${PREFIX}C_[0-9][0-9][0-9].cpp)
foreach(serialiser ${serialisers})
file(READ ${serialiser} text)
# Enumerations: a decimal code outside the table is kept as it is (2.8 checks
# the range), empty text is code 0 (2.8: an error) and an empty-element tag
# leaves the value as it was.
string(REGEX REPLACE " \\|\\| n < 0 \\|\\| n > -?[0-9]+\\)" ")" text "${text}")
string(REPLACE "\telse if (!*s)\n\t\treturn soap->error = SOAP_EMPTY;\n" "\telse if (!*s)\n\t\t*a = {};\n" text "${text}")
string(REGEX REPLACE "\tint err = (soap_s2[A-Za-z0-9_]+)\\(soap, soap_value\\(soap\\), a\\);"
  "\tint err = soap->body ? \\1(soap, soap_value(soap), a) : SOAP_OK;" text "${text}")
# The qualified-name enumerations match the text as received first: 2.8 looks
# up only the qualified-name reader's output, which drops an unbound prefix.
string(REGEX REPLACE "\tmap = soap_code\\((soap_codes_[A-Za-z0-9_]+), t\\);"
  "\tmap = soap_code(\\1, s);\n\tif (!map)\n\t\tmap = soap_code(\\1, t);" text "${text}")
# Enumeration element text is escaped ("<=" as "&lt;="); 2.8 sends it raw.
string(REGEX REPLACE "soap_send\\(soap, (soap_[A-Za-z0-9_]+2s\\(soap, \\*a\\))\\)" "soap_string_out(soap, \\1, 0)"
  text "${text}")
file(WRITE ${serialiser} "${text}")
endforeach()

# Any code is a valid value of an enumeration: a signed 32-bit base.
file(READ ${DIR}/${PREFIX}Stub.h text)
string(REGEX REPLACE "\nenum ([A-Za-z0-9_]+) {" "\nenum \\1 : int {" text "${text}")
file(WRITE ${DIR}/${PREFIX}Stub.h "${text}")

# An answer kept as raw XML is the first body element whatever its name; 2.8
# reads only an element named "XML".
file(READ ${DIR}/${PREFIX}Client.cpp text)
string(REPLACE "soap_inliteral(soap, \"XML\", " "soap_inliteral(soap, \"-any\", " text "${text}")
file(WRITE ${DIR}/${PREFIX}Client.cpp "${text}")
