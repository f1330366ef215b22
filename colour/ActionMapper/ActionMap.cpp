// Reading the action map file.
#include "ActionMap.h"

#include <cstdlib>
#include <memory>

#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"

namespace actionmapper {
namespace {

// Turns the XML action map into Action values and finds one of them by name. LoadActionMap loads
// the document and gives it to ParseActionMap, which walks the actions, then their calls, then the
// inputs and outputs of each call through ForEach. Required throws Broken when a needed node is
// missing, and ParseActionMap turns that into an empty optional, so a broken map yields no actions
// rather than some of them.
struct Broken {};

// The text of the node path selects below node, or none.
std::optional<std::u16string> Read(IXMLDOMNode* node, std::u16string_view path) {
    auto found = qv::dom::SelectSingle(node, path);
    // No node and an empty node stay apart: the first gives nullopt, the second its empty text.
    // Required rejects only the first.
    if (!found) return std::nullopt;
    return qv::dom::Text(found.get());
}
std::u16string ReadOrEmpty(IXMLDOMNode* node, std::u16string_view path) { return Read(node, path).value_or(u""); }
std::u16string Required(IXMLDOMNode* node, std::u16string_view path) {
    auto text = Read(node, path);
    if (!text) throw Broken{};
    return *text;
}

// Calls f with each node path selects below node, in document order.
template <class F> void ForEach(IXMLDOMNode* node, std::u16string_view path, F&& f) {
    auto list = qv::dom::SelectNodes(node, path);
    const long n = qv::dom::Length(list.get());
    // The pointer from Item lives until the end of this statement, so f must not keep the node it
    // is given.
    for (long i = 0; i < n; ++i) f(qv::dom::Item(list.get(), i).get());
}

// The leading decimal digits; 0 without any.
long LeadingNumber(const std::u16string& text) {
    long n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        // Digits after the ninth significant one are read but dropped, so the result stays at or
        // below 999999999 and fits a 32-bit long: "1234567890" gives 123456789.
        if (n < 100000000) n = n * 10 + (c - u'0');
    }
    return n;
}

ActionCall ReadCall(IXMLDOMNode* node) {
    ActionCall call;
    const std::u16string id = Required(node, u"./@id");
    // An empty id breaks the map just as a missing one does, but an id without leading digits
    // passes: "a1" becomes 0 and "12b" becomes 12.
    if (id.empty()) throw Broken{};
    call.id = LeadingNumber(id);
    call.name = Required(node, u"./@name");
    ForEach(node, u".//input", [&](IXMLDOMNode* in) {
        // An input without a key is skipped, while a missing value or mapping becomes an empty
        // string, which ApplyInputs takes as not given.
        if (auto key = Read(in, u"./key"))
            call.inputs.push_back({*key, ReadOrEmpty(in, u"./value"), ReadOrEmpty(in, u"./mapping")});
    });
    ForEach(node, u".//output", [&](IXMLDOMNode* out) {
        if (auto key = Read(out, u"./key")) call.outputs.push_back({*key, ReadOrEmpty(out, u"./xpath")});
    });
    return call;
}

}  // namespace

std::optional<ActionList> ParseActionMap(IXMLDOMDocument* doc) {
    if (!doc) return std::nullopt;
    ActionList actions;
    try {
        ForEach(doc, u"//action", [&](IXMLDOMNode* node) {
            Action action{Required(node, u"./@name"), {}};
            ForEach(node, u".//call", [&](IXMLDOMNode* call) { action.calls.push_back(ReadCall(call)); });
            actions.push_back(std::move(action));
        });
    } catch (const Broken&) {
        return std::nullopt;
    } catch (const CPException&) {
        return std::nullopt;
    }
    return actions;
}

std::u16string InstalledMapPath() {
    // The buffer is owned here and freed on each way out, also when the conversion below throws.
    std::unique_ptr<char, decltype(&std::free)> folder(GetPluginFolderFromRegistry(), &std::free);
    if (!folder || !*folder.get()) return {};
    return qv::ToUtf16(folder.get()) + kMapFileName;
}

ActionList LoadActionMap(const std::u16string& path) {
    QV_LOG(3, "actionController.xml full path:%S", path.c_str());
    // An empty path creates no document and so ends in the same logged, empty result as a file
    // that does not load.
    auto doc = path.empty() ? qv::ComPtr<IXMLDOMDocument2>() : qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadFile(doc.get(), path)) {
        QV_LOG(1, "Could not load actionController.xml");
        return {};
    }
    auto actions = ParseActionMap(doc.get());
    if (!actions) {
        QV_LOG(1, "Could not parse actionController.xml");
        return {};
    }
    return std::move(*actions);
}

// The result points into actions, so it holds only while that list is neither changed nor
// destroyed.
const Action* FindAction(const ActionList& actions, std::u16string_view name) {
    for (const auto& a : actions)
        if (a.name == name) return &a;
    return nullptr;
}

}  // namespace actionmapper
