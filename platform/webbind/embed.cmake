# Writes OUT, a C++ source defining qv::webbind::Script() as the text of IN.
#   cmake -DIN=binding.js -DOUT=binding_script.cpp -P embed.cmake
file(READ ${IN} text)
set(delim "qvwebbind")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw string's end \")${delim}\"")
endif()
file(WRITE ${OUT}.tmp "// Generated from binding.js by embed.cmake.\n#include \"webbind/webbind.h\"\n\n"
  "namespace qv::webbind {\n\nstd::string_view Script() {\n    static constexpr char kText[] = R\"${delim}(${text})${delim}\";\n"
  "    return {kText, sizeof kText - 1};\n}\n\n}  // namespace qv::webbind\n")
file(RENAME ${OUT}.tmp ${OUT})
