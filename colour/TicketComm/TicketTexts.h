// The small text rules of the colour ticket: language codes and the
// display names' line breaks.
#pragma once
#include <string>

namespace ticketcomm {

// "en-us" -> "en_US"; the two codes the printer lacks map to their
// neighbours (pt_BR -> pt_PT, es_WW -> es_ES). A text shorter than five
// characters stays as it is.
std::string NormalizeLanguageCode(std::string code);

// The wide-script languages (Russian, Japanese, Korean, Chinese), whatever
// form the code comes in.
bool WideScript(const std::string& language);

// name with "_LINE_FEED_" inserted before the blank where a display line
// should end, or at the default position when no blank suits; a short name
// unchanged. Positions count UTF-16 code units.
std::u16string InsertLineBreak(std::u16string name, const std::string& language);

}  // namespace ticketcomm
