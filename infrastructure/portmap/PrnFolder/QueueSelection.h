// Which print queues of the printers folder are handed on: the model name a
// driver name stands for, and the rules that choose among several queues
// that lead to one device. The tables are configuration (QueueSelection.cpp).
#pragma once
#include <string>

namespace prnfolder {

// One device's entry of a pass: up to three chosen queue names and the model.
struct SelectionEntry {
    std::u16string s0, s1, s2;
    std::u16string model;
    bool AnySet() const { return !s0.empty() || !s1.empty() || !s2.empty(); }
    // The queue is one of the chosen (ignoring case).
    bool Chose(std::u16string_view name) const;
};

// The model name of a driver: cut at its last blank when it names the
// PostScript or QVGL variant, then the model-name replacements.
std::u16string NormaliseModel(const std::u16string& driver);

// Applies every matching selection rule to the device's entry for the queue
// named name with that driver.
void ApplySelectionRules(SelectionEntry& entry, const std::u16string& driver, const std::u16string& name);

// The product-line test: the model, lower-cased, names the line.
bool IsProductLine(std::u16string_view model);

}  // namespace prnfolder
