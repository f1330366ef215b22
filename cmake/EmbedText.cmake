# Run at build time by qv_embed_text (cmake -DIN= -DOUT= -DFUNCTION=ns::Name
# -DHEADER= -P): writes OUT, a C++ source defining std::string_view
# ns::Name() (declared in HEADER) as the text of IN, byte for byte.
file(READ ${IN} text)
get_filename_component(name ${IN} NAME)
string(FIND "${FUNCTION}" "::" at REVERSE)
string(SUBSTRING "${FUNCTION}" 0 ${at} namespace)
math(EXPR at "${at} + 2")
string(SUBSTRING "${FUNCTION}" ${at} -1 function)
set(delim "qvembed")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw string's end \")${delim}\"")
endif()
file(WRITE ${OUT}.tmp "// Generated from ${name} by EmbedText.cmake.\n#include \"${HEADER}\"\n\n"
  "namespace ${namespace} {\n\nstd::string_view ${function}() {\n    static constexpr char kText[] = R\"${delim}(${text})${delim}\";\n"
  "    return {kText, sizeof kText - 1};\n}\n\n}  // namespace ${namespace}\n")
file(RENAME ${OUT}.tmp ${OUT})
