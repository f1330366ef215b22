# Run after soapcpp2 over the job-control schema (cmake -DDIR= -DPREFIX= -P):
# where gSOAP 2.8's generated code reads or writes otherwise than the
# printer's peers, the generated code is changed here, once for all types.

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${QV_SOAP_FIXES})

# Prefixes that share their namespace with an earlier one (ixags with ixagd,
# ixaad and ixard with ixasd) are known to the runtime as that one when it
# reads: readers expect their elements under it; writers keep their own.
macro(read_shared_prefixes)
  foreach(pair "ixags|ixagd" "ixaad|ixasd" "ixard|ixasd")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 own)
    list(GET pair 1 first)
    string(REGEX REPLACE "((soap_match_tag|soap_in[A-Za-z0-9_]*|soap_get[A-Za-z0-9_]*)\\([^\n;]*\")${own}:"
      "\\1${first}:" text "${text}")
  endforeach()
endmacro()

set(found)
foreach(serialiser ${serialisers})
file(READ ${serialiser} text)
# Enumerations: a decimal code outside the table is kept as it is (2.8 checks
# the range), empty text is code 0 (2.8: an error) and an empty-element tag
# leaves the value as it was.
string(REGEX REPLACE " \\|\\| n < 0 \\|\\| n > -?[0-9]+\\)" ")" text "${text}")
string(REPLACE "\telse if (!*s)\n\t\treturn soap->error = SOAP_EMPTY;\n" "\telse if (!*s)\n\t\t*a = {};\n" text "${text}")
# Their text is read by the schema's receive half: 2.8 refuses a plain '>'
# and leaves the ";" of a reference of seven or more characters.
string(REGEX REPLACE "\tint err = (soap_s2[A-Za-z0-9_]+)\\(soap, soap_value\\(soap\\), a\\);"
  "\tint err = soap->body ? \\1(soap, ReadEnumerationText(soap), a) : SOAP_OK;" text "${text}")
string(REPLACE "#include \"${PREFIX}H.h\"" "#include \"${PREFIX}H.h\"\n#include \"JobControlReceive.h\"" text "${text}")
# The qualified-name enumerations match the text as received first: 2.8 looks
# up only the qualified-name reader's output, which drops an unbound prefix.
string(REGEX REPLACE "\tmap = soap_code\\((soap_codes_[A-Za-z0-9_]+), t\\);"
  "\tmap = soap_code(\\1, s);\n\tif (!map)\n\t\tmap = soap_code(\\1, t);" text "${text}")
# Enumeration element text is escaped ("<=" as "&lt;="); 2.8 sends it raw.
string(REGEX REPLACE "soap_send\\(soap, (soap_[A-Za-z0-9_]+2s\\(soap, \\*a\\))\\)" "soap_string_out(soap, \\1, 0)"
  text "${text}")
# Four answers take their result also under a second tag, one occurrence for
# both: the first in the document is kept. 2.8 knows only the first tag.
foreach(result "GetDataResult|return" "bsi:StartSessionResult|bsi:return" "bsi:SubscribeResult|bsi:return"
    "bsi:GetSupportedEventsResult|bsi:return")
  string(REPLACE "|" ";" result "${result}")
  list(GET result 0 tag)
  list(GET result 1 alias)
  set(before "${text}")
  string(REGEX REPLACE "if \\((soap_in_[A-Za-z0-9_]+)\\(soap, \"${tag}\", ([^,]+), (\"[^\"]+\")\\)\\)"
    "if (\\1(soap, \"${tag}\", \\2, \\3) || (soap->error == SOAP_TAG_MISMATCH && \\1(soap, \"${alias}\", \\2, \\3)))"
    text "${text}")
  if(NOT text STREQUAL before)
    list(APPEND found "${tag}")
  endif()
endforeach()
# User-name credentials carry no xsi:type, as the printers expect (2.8 writes
# one through the base pointer); an untyped credentials element with content
# is therefore read as them: the base class has no members to lose.
foreach(fix
    "SOAP_TYPE_qvjc_bsi__UserNamePassword_USCOREt), type ? type : \"bsi:UserNamePassword_t\"))|SOAP_TYPE_qvjc_bsi__UserNamePassword_USCOREt), \"\"))"
    "(bsi__Credentials_USCOREt *)soap_instantiate_bsi__Credentials_USCOREt(soap, -1, soap->type, soap->arrayType, NULL)|(*soap->type || !soap->body ? soap_instantiate_bsi__Credentials_USCOREt(soap, -1, soap->type, soap->arrayType, NULL) : soap_instantiate_bsi__UserNamePassword_USCOREt(soap, -1, NULL, NULL, NULL))")
  string(FIND "${fix}" "|" bar)
  string(SUBSTRING "${fix}" 0 ${bar} from)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${fix}" ${bar} -1 to)
  string(FIND "${text}" "${from}" at)
  if(NOT at EQUAL -1)
    list(APPEND found "${from}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
# A boolean's decimal form is a 32-bit number (2.8 reads a long).
set(before "${text}")
string(REPLACE "\t{\tlong n;\n\t\tif (soap_s2long(soap, s, &n))\n\t\t\treturn soap->error = SOAP_TYPE;\n\t\t*a = (enum xsd__boolean)"
  "\t{\tint n;\n\t\tif (soap_s2int(soap, s, &n))\n\t\t\treturn soap->error = SOAP_TYPE;\n\t\t*a = (enum xsd__boolean)" text "${text}")
if(NOT text STREQUAL before)
  list(APPEND found "boolean")
endif()
# "jis-x0201" and "jis-x0212-1990" are also read with U+0201 and U+0212 in
# place of "-x0201" and "-x0212", as the literals were first generated; the
# first row of a code is the one written.
set(before "${text}")
string(REPLACE "\t{ (LONG64)pwg__CharsetWKV__jis_x002dx0212_1990, \"jis-x0212-1990\" },\n"
  "\t{ (LONG64)pwg__CharsetWKV__jis_x002dx0212_1990, \"jis-x0212-1990\" },\n\t{ (LONG64)pwg__CharsetWKV__jis_x002dx0201, \"jis\\xc8\\x81\" },\n\t{ (LONG64)pwg__CharsetWKV__jis_x002dx0212_1990, \"jis\\xc8\\x92-1990\" },\n"
  text "${text}")
if(NOT text STREQUAL before)
  list(APPEND found "jis")
endif()
# A forward reference into a container fills the slot reserved for it only
# while the container still holds that slot: 2.8 registers the slot before
# the item is read, and an item that fails leaves none.
string(REGEX REPLACE "\\(\\*\\((std::vector<[^\n;]*> \\*)\\)p\\)\\[index\\] = "
  "if (index < (*(\\1)p).size()) (*(\\1)p)[index] = " text "${text}")
if(text MATCHES "if \\(index < \\(\\*\\(std::vector<")
  list(APPEND found "container insert")
endif()
# An element's id is entered and forwarded from a copy: 2.8's soap_id_enter
# and soap_id_forward copy the id they are given onto the context's (strncpy
# onto itself), which is undefined.
string(REPLACE "soap_id_enter(soap, soap->id, " "soap_id_enter(soap, *soap->id ? soap_strdup(soap, soap->id) : soap->id, "
  text "${text}")
string(REPLACE "soap_id_forward(soap, *soap->id?soap->id:soap->href, "
  "soap_id_forward(soap, *soap->id ? soap_strdup(soap, soap->id) : soap->href, " text "${text}")
if(text MATCHES "soap_id_enter\\(soap, \\*soap->id \\? soap_strdup")
  list(APPEND found "id copy")
endif()
# Text is written and read a block at a time, to the same bytes and strings
# (JobControlText.h): 2.8 makes calls per character.
string(REPLACE "soap_string_out(soap, " "qvjc::WriteText(soap, " text "${text}")
string(REPLACE "if (!(t = soap_string_in(soap, 1, 0, -1, NULL)))\n\t\t\t\treturn NULL;\n\t\t\ts->assign(t);"
  "if (qvjc::ReadText(soap, *s))\n\t\t\t\treturn NULL;" text "${text}")
if(text MATCHES "qvjc::ReadText\\(soap")
  list(APPEND found "text reader")
endif()
if(text MATCHES "qvjc::WriteText\\(soap")
  list(APPEND found "text writer")
endif()
string(REPLACE "#include \"${PREFIX}H.h\"" "#include \"${PREFIX}H.h\"\n#include \"JobControlText.h\"" text "${text}")
read_shared_prefixes()
fixed_stamp()
file(WRITE ${serialiser} "${text}")
endforeach()
# Each of the fixes above that are made once must have found its place in one
# of the files: a schema or generator change that moves it stops the build.
foreach(wanted "text reader" "text writer" "boolean" "jis" "container insert" "id copy" "GetDataResult" "bsi:StartSessionResult" "bsi:SubscribeResult" "bsi:GetSupportedEventsResult"
    "SOAP_TYPE_qvjc_bsi__UserNamePassword_USCOREt), type ? type : \"bsi:UserNamePassword_t\"))"
    "(bsi__Credentials_USCOREt *)soap_instantiate_bsi__Credentials_USCOREt(soap, -1, soap->type, soap->arrayType, NULL)")
  if(NOT wanted IN_LIST found)
    message(FATAL_ERROR "GeneratedFixes: not found: ${wanted}")
  endif()
endforeach()

int_enum_base()

# An answer kept as raw XML is the first body element whatever its name; 2.8
# reads only an element named "XML".
file(READ ${DIR}/${PREFIX}Client.cpp text)
string(REPLACE "soap_inliteral(soap, \"XML\", " "soap_inliteral(soap, \"-any\", " text "${text}")
# ... but a fault in its place is the fault, not the answer.
string(REPLACE "\tsoap_inliteral(soap, \"-any\", (char**)&__response);"
  "\tif (soap_peek_element(soap) || !soap_match_tag(soap, soap->tag, \"SOAP-ENV:Fault\"))\n\t\tsoap->error = soap->error ? soap->error : SOAP_TAG_MISMATCH;\n\telse\n\t\tsoap_inliteral(soap, \"-any\", (char**)&__response);"
  text "${text}")
# Faults and headers are read by the schema's own receive half
# (JobControlReceive.cpp): the environment's readers know no fault-detail
# class and take a header entry that must be understood unchecked.
string(REPLACE "#include \"${PREFIX}H.h\"" "#include \"${PREFIX}H.h\"\n#include \"JobControlReceive.h\"" text "${text}")
string(REPLACE "return soap_recv_fault(soap, 0);" "return RecvJobControlFault(soap);" text "${text}")
string(REPLACE " || soap_recv_header(soap)" " || RecvJobControlHeader(soap)" text "${text}")
# The answer guard's code ends every call whose answer is malformed, however
# the runtime's reading ended.
string(REPLACE "return soap_closesock(soap);" "return CloseJobControlAnswer(soap);" text "${text}")
if(NOT text MATCHES "CloseJobControlAnswer")
  message(FATAL_ERROR "GeneratedFixes: no call stub ends with soap_closesock")
endif()
read_shared_prefixes()
# A device-data answer is its response element wherever it stands in the
# body, other elements skipped, and no element is an empty answer: 2.8 reads
# the body's first element as the response. All five must be found.
set(answer "\t(ix[a-z]+__[A-Za-z]+Response)\\.soap_get\\(soap, (\"[a-z]+:[A-Za-z]+Response\"), NULL\\)")
string(REGEX MATCHALL "${answer}" answers "${text}")
list(LENGTH answers count)
if(NOT count EQUAL 5)
  message(FATAL_ERROR "GeneratedFixes: ${count} device-data answer readers, not 5")
endif()
string(REGEX REPLACE "${answer}" "\tRecvJobControlAnswer(soap, \\1, \\2)" text "${text}")
fixed_stamp()
file(WRITE ${DIR}/${PREFIX}Client.cpp "${text}")

file(READ ${DIR}/${PREFIX}Server.cpp text)
read_shared_prefixes()
fixed_stamp()
file(WRITE ${DIR}/${PREFIX}Server.cpp "${text}")
