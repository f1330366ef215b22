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
    ~AnswerDom();
    AnswerDom(const AnswerDom&) = delete;
    AnswerDom& operator=(const AnswerDom&) = delete;

    // Drops the first default namespace declaration; the elements it named
    // are then in no namespace.
    void RemoveDefaultNamespace();
    // Takes out every element of that local name, whatever its namespace.
    void RemoveElements(const char* local);
    // The root element as UTF-8 text, without an XML declaration.
    std::string Text() const;

private:
    _xmlDoc* doc_;
};

// What the medium list's edits decide on, of one medium: absent members
// are empty (a boolean is true only for "true" or "1").
struct MediumFacts {
    std::string category;
    bool visible = false;
    std::optional<bool> clonation, scanning, profiling, erasable;  // of "Properties" "Fixed"
};

// A medium list as the SOAP wrapper parsed it, read where it lies (it is
// neither changed nor copied) and written out with the pages' edits, the
// list being too long to write out and parse again.
class MediumListTree {
public:
    // The answer's document or element; throws std::runtime_error when it
    // holds no element.
    explicit MediumListTree(const _xmlNode* answer);

    bool RootIs(const char* local, const char* ns) const;
    std::optional<std::string> RootAttribute(const char* name) const;
    size_t media() const { return media_.size(); }
    MediumFacts FactsOf(size_t medium) const;

    struct Edits {
        std::vector<std::optional<std::string>> category;  // a medium's new category text
        std::vector<bool> stays;                           // empty: every medium
        size_t swapFirstWith = 0;                          // 0: the order stays
        std::optional<std::string> namesForUI;             // the language of the "NameForUI" copies
    };
    // The root element as AnswerDom writes it after the same edits (and
    // without the first default namespace declaration), as UTF-16.
    std::u16string Write(const Edits& edits) const;

private:
    const _xmlNode* root_;
    std::vector<_xmlNode*> media_;
};

}  // namespace ticketcomm
