# Writes OUT (cmake -DDIR= -DOUT= -P): one QVJC_READER(type, "xml:type") line
# for every class, struct and enumeration of the generated schema, taken from
# the generated element writer, whose cases name each type's XML type; and
# QVJC_OPERATION(wrapper, element class, member) and a reader for each
# operation's request wrapper.
# The serialisers may be split in parts; the element writer is in one of them.
file(GLOB parts ${DIR}/qvjcC_[0-9][0-9][0-9].cpp)
if(NOT parts)
  set(parts ${DIR}/qvjcC.cpp)
endif()
set(code "")
foreach(part ${parts})
  file(READ ${part} text)
  string(APPEND code "${text}")
endforeach()
file(READ ${DIR}/qvjcStub.h stub)
string(FIND "${code}" "soap_putelement(struct soap *soap" from)
string(FIND "${code}" "soap_markelement(struct soap *soap" to)
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${code}" ${from} ${length} writer)
string(REGEX MATCHALL "case SOAP_TYPE_qvjc_[A-Za-z0-9_]+:\n\t\treturn [^\n]*\"[^\"\n]*\"\\);" cases "${writer}")
set(lines "")
foreach(c IN LISTS cases)
  string(REGEX MATCH "SOAP_TYPE_qvjc_([A-Za-z0-9_]+):" _ "${c}")
  set(name ${CMAKE_MATCH_1})
  string(REGEX MATCH "\"([^\"]*)\"\\);$" _ "${c}")
  set(xml ${CMAKE_MATCH_1})
  string(FIND "${stub}" "\nclass SOAP_CMAC ${name} " is_class)
  string(FIND "${stub}" "\nstruct SOAP_CMAC ${name} " is_struct)
  string(FIND "${stub}" "\nenum ${name} : int {" is_enum)
  if(is_class GREATER -1 OR is_struct GREATER -1 OR is_enum GREATER -1)
    string(APPEND lines "QVJC_READER(${name}, \"${xml}\")\n")
  endif()
endforeach()
string(REGEX MATCHALL "\nstruct SOAP_CMAC __[a-z]+wsdl__[A-Za-z0-9_]+ {\n      public:\n[^\n]*\n        [A-Za-z0-9_]+ \\*[A-Za-z0-9_]+"
  operations "${stub}")
foreach(o IN LISTS operations)
  string(REGEX MATCH "struct SOAP_CMAC ([A-Za-z0-9_]+) {.*\n        ([A-Za-z0-9_]+) \\*([A-Za-z0-9_]+)" _ "${o}")
  string(APPEND lines "QVJC_OPERATION(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3})\n"
    "QVJC_READER(${CMAKE_MATCH_1}, \"\")\n")
endforeach()
file(WRITE ${OUT}.new "${lines}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
