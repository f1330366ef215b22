# Run after soapcpp2 over the job-control schema (cmake -DDIR= -DPREFIX= -P):
# the printer's enumeration texts are read as its peers read them. A decimal
# code outside the table is kept as it is (no range check), empty text is code
# 0, and an empty-element tag leaves the value as it was. gSOAP 2.8 generates
# a range check and an error for empty text in every soap_s2<T>, so the
# generated converters are changed here, once for all enumerations; the
# enumerations get a signed 32-bit base so that any code is a valid value.
file(READ ${DIR}/${PREFIX}C.cpp text)
string(REGEX REPLACE " \\|\\| n < 0 \\|\\| n > -?[0-9]+\\)" ")" text "${text}")
string(REPLACE "\telse if (!*s)\n\t\treturn soap->error = SOAP_EMPTY;\n" "\telse if (!*s)\n\t\t*a = {};\n" text "${text}")
string(REGEX REPLACE "\tint err = (soap_s2[A-Za-z0-9_]+)\\(soap, soap_value\\(soap\\), a\\);"
  "\tint err = soap->body ? \\1(soap, soap_value(soap), a) : SOAP_OK;" text "${text}")
file(WRITE ${DIR}/${PREFIX}C.cpp "${text}")

file(READ ${DIR}/${PREFIX}Stub.h text)
string(REGEX REPLACE "\nenum ([A-Za-z0-9_]+) {" "\nenum \\1 : int {" text "${text}")
file(WRITE ${DIR}/${PREFIX}Stub.h "${text}")
