// What a description declares about its events: the notification method,
// the subscription limits, the polling periods and the trigger document, a
// private tree of the device branches that hold triggered values, in which
// every GetValue carries an "xpath" attribute naming the element it fills.
// Filled once at initialisation and only read afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "DataAccessors.h"
#include "PrefixMap.h"

namespace flowspec {

class EventIndex {
public:
    // Fills the index from a private copy of the description; false when it
    // declares no EventCapabilities. CPException (kCannotServe) for an
    // unusable declaration.
    bool Read(IXMLDOMDocument2* description);

    // The EventCapabilities document handed to clients.
    std::u16string GetCapabilities() const;
    // The triggered GetValue whose oid or TriggerID is the name; null when none.
    CPXMLNodePtr FindTrigger(std::u16string_view name) const;
    // The xpath attributes of the triggered values below each element that
    // the expression selects in the trigger document; empty when it selects
    // none or is not an expression.
    std::vector<std::u16string> ResolveXPath(std::u16string_view xpath) const;
    static std::u16string GetXPathAttribute(const CPXMLNodePtr& node);

    // Starts or stops the accessors' watching of every trigger for client.
    void EnableTriggers(const AccessorMap& accessors, IUnknown* client) const;
    void DisableTriggers(const AccessorMap& accessors, IUnknown* client) const;

    // A notified raw value as the text of its data type; unchanged when the
    // accessor or the type is unknown.
    static std::u16string ConvertEventValue(const DataTypeMap& types, std::u16string_view data,
                                            const std::u16string& accessor, const std::u16string& type);

    const std::u16string& notificationMethod() const { return notificationMethod_; }
    const std::u16string& maximumDuration() const { return maximumDuration_; }
    uint32_t maximumSubscriptions() const { return maximumSubscriptions_; }
    uint32_t pollingRate() const { return pollingRate_; }
    uint32_t jobPollingRate() const { return jobPollingRate_; }
    // The trigger document (empty handle when there is none).
    WFDescription::CPXMLDocument& triggerDocument() { return triggers_; }
    const std::vector<CPXMLNodePtr>& triggerValues() const { return triggerValues_; }

private:
    void BuildTriggerDocument(WFDescription::CPXMLDocument& copy, IXMLDOMNodeList* selected);
    template <class F> void ForEachTrigger(const AccessorMap& accessors, F&& call) const;

    std::u16string notificationMethod_;
    uint32_t maximumSubscriptions_ = 0;
    std::u16string maximumDuration_;
    uint32_t jobPollingRate_ = 0;
    uint32_t pollingRate_ = 0;
    WFDescription::CPXMLDocument triggers_;
    std::vector<CPXMLNodePtr> triggerValues_;
    CPXMLNodePtr triggerDevice_;
};

// Text as XML character data: & < > as entities.
std::u16string EscapeText(std::u16string_view text);

// The absolute path of an element from the top of its tree, each level
// with a predicate of its id and componentType attributes when it has them.
std::u16string ElementXPath(IXMLDOMNode* element);

}  // namespace flowspec
