// Handles for secured-archive tokens: where the handler puts a token into
// text it hands out (a page's SecurityToken entity, the URLs it builds), it
// writes an opaque handle of this process instead, and a URL carrying the
// handle opens the archive with the token it stands for.
#pragma once
#include <string>
#include <string_view>

namespace browser {

// The handle of a token (the same one for the same token); empty for none.
std::u16string HandleFor(std::u16string_view token);
// The token a handle stands for; any other text is taken as a token itself.
std::u16string TokenFor(std::u16string_view handleOrToken);

}  // namespace browser
