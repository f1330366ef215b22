// The action map: each page action's ticket calls, with the context keys
// filled before each call and the parts of its result kept after it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "com/com.h"

struct IXMLDOMDocument;

namespace actionmapper {

struct CallInput {
    std::u16string key, value, mapping;
};
struct CallOutput {
    std::u16string key, xpath;
};
struct ActionCall {
    long id = 0;  // the file's number, not the order
    std::u16string name;
    std::vector<CallInput> inputs;
    std::vector<CallOutput> outputs;
};
struct Action {
    std::u16string name;
    std::vector<ActionCall> calls;
};
using ActionList = std::vector<Action>;

inline constexpr char16_t kMapFileName[] = u"actionController.xml";

// The actions of a loaded map document, in document order; none when an
// action lacks its name or a call its id or name.
std::optional<ActionList> ParseActionMap(IXMLDOMDocument* doc);

// The installed map: the colour-centre plug-in folder the registry names,
// followed by the file name; empty when the registry names no folder, so
// nothing is ever read from the current folder.
std::u16string InstalledMapPath();

// The map at path, logged as the mapper logs it; empty when the path is
// empty, the file cannot be loaded or it breaks a rule of the format.
ActionList LoadActionMap(const std::u16string& path);

// The first action named exactly name; null when none.
const Action* FindAction(const ActionList& actions, std::u16string_view name);

}  // namespace actionmapper
