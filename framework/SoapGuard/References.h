// The guarded contexts' reference rewriter: 2.8 reads at most seven
// characters of a reference's name, so "&#x1F600;" leaves its ";" in the text
// and "&#x0000041;" reads as a NUL.
#pragma once

struct soap;

namespace soapguard {

// A plug-in that rewrites each numeric character reference of an answer's
// XML, as the runtime receives it and before it reads it, that stands for a
// code of 0x80 or more as the code's UTF-8, and a long one for a smaller code
// as a short reference ("&#x0003C;" as "&#60;": markup stays a reference).
// Not in comments, CDATA or processing instructions, nor in a Latin-1 context
// (there long references up to 99999 are shortened) or a MIME or DIME
// message. References that stand for no character are left as received.
// Register it after the transport's frecv is set. Returns SOAP_OK or the
// registration error.
int RewriteReferences(struct soap* soap);

}  // namespace soapguard
