# Run after soapcpp2 over the colour ticket schema (cmake -DDIR= -DPREFIX= -P):
# where gSOAP 2.8's generated code reads or writes otherwise than the colour
# printer and its callers expect, the generated code is changed here.

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${QV_SOAP_FIXES})


set(found)
foreach(serialiser ${serialisers})
file(READ ${serialiser} text)
# Enumerations: the printer's answers are read leniently, any 32-bit decimal
# code kept and empty text read as 0; in strict mode (which callers' text is
# converted in) a code must be in the table and empty text fails. 2.8 is
# strict in both modes.
string(REGEX REPLACE " \\|\\| n < 0 \\|\\| n > (-?[0-9]+)\\)" " || ((soap->mode & SOAP_XML_STRICT) && (n < 0 || n > \\1)))"
  text "${text}")
string(REPLACE "\telse if (!*s)\n\t\treturn soap->error = SOAP_EMPTY;\n"
  "\telse if (!*s)\n\t{\tif (soap->mode & SOAP_XML_STRICT)\n\t\t\treturn soap->error = SOAP_TYPE;\n\t\t*a = {};\n\t}\n" text "${text}")
# A root asked for by its local name is read whatever prefix the printer
# gives it, and a medium's detail whatever its namespace: 2.8 matches an
# unprefixed tag only with an unprefixed element.
set(before "${text}")
string(REGEX REPLACE "if \\(\\(p = (soap_in_[A-Za-z0-9_]+)\\(soap, tag, p, type\\)\\)\\)"
  "if ((p = \\1(soap, ByLocalName(soap, tag), p, type)))" text "${text}")
if(NOT text STREQUAL before)
  list(APPEND found "roots")
endif()
set(before "${text}")
string(REPLACE "soap_in_PointerTons2__Detail(soap, \"ns2:detail\","
  "soap_in_PointerTons2__Detail(soap, ByLocalName(soap, \"detail\")," text "${text}")
if(NOT text STREQUAL before)
  list(APPEND found "ns2:detail")
endif()
string(REPLACE "#include \"${PREFIX}H.h\"" "#include \"${PREFIX}H.h\"\n#include \"ColourTicketRead.h\"" text "${text}")
# A required member held by a null pointer is left out, as the printer
# reads it; 2.8 writes an empty element, which reads back as an object.
set(before "${text}")
string(REGEX REPLACE "\t{\tif \\(soap_element_empty\\(soap, \"[A-Za-z0-9:-]+\", 0, NULL\\)\\)\n\t\t\treturn soap->error;\n\t}\n\telse if"
  "\t{\t}\n\telse if" text "${text}")
if(NOT text STREQUAL before)
  list(APPEND found "null members")
endif()
# A required text attribute that is empty is left out, as the printer does.
string(REGEX REPLACE "\tsoap_set_attr\\(soap, (\"[A-Za-z]+\"), soap_std__string2s\\(soap, (\\(\\([^;]+)\\), 1\\);"
  "\tif (!(\\2).empty())\n\t\tsoap_set_attr(soap, \\1, soap_std__string2s(soap, \\2), 1);" text "${text}")
fixed_stamp()
file(WRITE ${serialiser} "${text}")
endforeach()
foreach(wanted "roots" "ns2:detail" "null members")
  if(NOT wanted IN_LIST found)
    message(FATAL_ERROR "GeneratedFixes: not found: ${wanted}")
  endif()
endforeach()

int_enum_base()
