// The generated serialisers' text writer and reader, in place of the
// runtime's soap_string_out and soap_string_in(soap, 1, 0, -1, NULL): the
// same bytes and the same strings, but runs of characters that need no
// escaping are written, and plain text and the common references read, a
// block at a time (2.8 makes two calls per escaped character and one per
// character read).
#pragma once

#include <string>

struct soap;

namespace qvjc {

// Writes s as soap_string_out(soap, s, flag) does (flag: an attribute's
// value). Returns the context's error.
int WriteText(struct soap* soap, const char* s, int flag);

// Reads an element's text into text as soap_string_in(soap, 1, 0, -1, NULL)
// would. Returns the context's error (SOAP_OK on success).
int ReadText(struct soap* soap, std::string& text);

}  // namespace qvjc
