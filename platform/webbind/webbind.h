// The pages' HTML data binding (datasrc, datafld, dataformatas, repeated and
// nested tables) over OLE DB simple providers, as a script: the web-process
// extension runs it once per page at document start.
#pragma once
#include <string_view>

namespace qv::webbind {

// The text of binding.js, built in; data() ends with a NUL.
std::string_view Script();

}  // namespace qv::webbind
