// A printer's answer as a document tree, for the edits the colour centre's
// pages get: elements are found by namespace and local name, whatever
// prefix the printer chose, and text is written as text (escaped on output).
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace ticketcomm {

class AnswerDom {
public:
    // Throws std::runtime_error when utf8 is no well-formed document.
    explicit AnswerDom(const std::string& utf8);
    // A copy of a parsed answer (a document or its element), so that the
    // answer is not written out and parsed again; throws std::runtime_error
    // when it holds no element.
    explicit AnswerDom(const _xmlNode* answer);
    ~AnswerDom();
    AnswerDom(const AnswerDom&) = delete;
    AnswerDom& operator=(const AnswerDom&) = delete;

    // The "EngineOperations:Medium" entries of the medium list, in document
    // order (the order the schema reads them in).
    size_t media() const { return media_.size(); }
    // What the list's edits decide on, of each medium: absent members are
    // empty (a boolean is true only for "true" or "1").
    struct Facts {
        std::string category;
        bool visible = false;
        bool fixed = false;  // "Properties" holds "Fixed"
        std::optional<bool> clonation, scanning, profiling, erasable;
    };
    Facts FactsOf(size_t medium) const;
    // The root element's local name and namespace, and an attribute of it.
    bool RootIs(const char* local, const char* ns) const;
    std::optional<std::string> RootAttribute(const char* name) const;
    // The medium's category identifier replaced by text.
    void SetCategoryText(size_t medium, const std::string& text);
    // Takes the medium out of the document; its index stays, empty.
    void RemoveMedium(size_t medium);
    // Two media exchange their places.
    void SwapMedia(size_t a, size_t b);
    // After each localisation holding a "Name", a "NameForUI" with that name
    // and its line-break marker for language.
    void AddNamesForUI(const std::string& language);
    // Drops the first default namespace declaration; the elements it named
    // are then in no namespace.
    void RemoveDefaultNamespace();
    // Takes out every element of that local name, whatever its namespace.
    void RemoveElements(const char* local);
    // The root element as UTF-8 text, without an XML declaration.
    std::string Text() const;
    // The same as UTF-16.
    std::u16string Text16() const;

private:
    _xmlDoc* doc_;
    std::vector<_xmlNode*> media_;
};

}  // namespace ticketcomm
