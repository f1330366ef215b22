// One device-data request evaluated against a workflow description: a
// private copy of the description is narrowed to what the request reaches,
// its GetValue elements read through the accessors and converted by their
// data types, its XMLValue elements built, and the answer merged into one
// document. The description itself is never changed.
//
// A device request whose branch holds only values, conditions and plain
// elements is answered from the description's own parsed tree instead,
// with what the request reads and decides kept beside it (the overlay):
// nothing is copied per request. Anything else takes the copy.
//
// One object serves one request on one thread: construct, GetDeviceElements,
// then (on success) GetXMLString.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "DataAccessors.h"
#include "PrefixMap.h"
#include "WSSXML.h"
#include "common/NonCopyable.h"

struct IDataAccess;
struct _xmlNode;

namespace flowspec {

// The raw value text of an accessor ("4A 61 76") as bytes with one 0 byte
// appended; a null text gives no bytes. A token that is no hexadecimal
// number gives 0; each token keeps its low 8 bits.
std::vector<uint8_t> HexTextToBytes(const char16_t* text);

// The value holders of a node, in document order: its GetValue children
// that have an ObjectID, DeviceID or XMLID child, and every element within
// its Operator children (or the Operator itself) that has one. The same
// nodes as "./GetValue/ObjectID/..|./Operator//ObjectID/.." and the like for
// DeviceID and XMLID, found without compiling XPath for every node.
std::vector<CPXMLNodePtr> ValueHolders(const CPXMLNodePtr& node);
// The same holders read from the parsed tree in one read; false when the
// node does not hand its tree out.
bool ParsedValueHolders(const CPXMLNodePtr& node, std::vector<CPXMLNodePtr>& holders);

// WFDocument::GetObjectID read from the parsed tree, for a holder of a
// document that trims element texts when trim: false when the holder does
// not hand its tree out or names its object otherwise than by an oid
// (the DOM path then answers).
bool ParsedObjectID(const CPXMLNodePtr& holder, long index, bool trim, std::u16string& objectID);

// GetObjectID read from a holder's parsed node, its oid text trimmed when
// trim; false when it names its object otherwise than by an oid.
bool ObjectIDOf(_xmlNode* holder, long index, bool trim, std::u16string& objectID);

// The text an operator of that name gives its operands' texts (empty, and
// logged, when substring-after finds nothing).
std::u16string OperatorResult(const std::u16string& name, const std::u16string& a, const std::u16string& b);
// The text an Operator folded once for every loop pass gives (see
// FoldConstantOperators); false when it is not such an operator.
bool ConstantOperatorText(_xmlNode* op, bool trim, std::u16string& result);

// What ".//GetValue[@name=...]/.." selects first below copy; null for none.
CPXMLNodePtr NamedValueHolder(const CPXMLNodePtr& copy, const std::u16string& name);

// WFDescription::MergeByNodeID read from the parsed tree: false (nothing
// made) when a selected node does not hand its tree out.
bool ParsedMergeByNodeID(const std::vector<CPXMLNodePtr>& selection, std::u16string_view stopName,
                         CPXMLNodePtr& root);
// The xml text of what ParsedMergeByNodeID makes, written from the parsed
// tree without the copies (empty when nothing is copied); false when the
// selection is empty or holds what only the copies write alike.
bool ParsedMergedText(const std::vector<CPXMLNodePtr>& selection, std::u16string_view stopName,
                      std::u16string& text);

class WFDocument : qv::NonCopyable {
public:
    // Shared: a request the overlay can answer reads the description in
    // place; Copied: every request takes the copy (the first design's way,
    // kept to compare answers with).
    enum class Evaluation { Shared, Copied };

    // Keeps the description; the copy (no text round trip) is made when a
    // request needs it. CPException when the namespaces cannot be read or
    // an early copy cannot be made. The maps must outlive the object.
    WFDocument(IXMLDOMDocument2* description, const AccessorMap& accessors, const DataTypeMap& dataTypes,
               Evaluation evaluation = Evaluation::Shared);
    ~WFDocument();

    // Runs the passes for the request XPath; prefixMap is the request's
    // Prefixes document (empty for none: a device request then fails with
    // E_FAIL). S_OK or the code of the first failure; never throws.
    HRESULT GetDeviceElements(std::u16string_view xpath, std::u16string_view prefixMap);

    // The answer after a successful GetDeviceElements with the same XPath:
    // for a whole-description request the first node selected; for a device
    // request the selected nodes merged with their ancestors, without the
    // branches whose values could not be read. Empty when nothing is left.
    std::u16string GetXMLString(std::u16string_view xpath);

    // Whether the last request was answered on the description's own tree.
    bool answeredInPlace() const { return overlay_ != nullptr; }
    // Whether the request addressed the description itself ("/WorkflowSynthesizer...").
    bool wholeDescription() const { return wholeDescription_; }
    // The namespace declarations of the description's root and its children.
    const WFDescription::NamespaceMap& prefixes() const { return prefixes_; }

    // The object ID a value holder names, with the index appended when the
    // holder is indexed.
    std::u16string GetObjectID(const CPXMLNodePtr& holder, long index) const;

    // A Prefixes document (its PrefixMap elements, each with Prefix and URL)
    // as SelectionNamespaces text: "xmlns:p='url' " per map, in document
    // order. CPException: 0xC4020003 for a document that does not load or a
    // map without its Prefix or URL; E_FAIL for a document without a map, a
    // prefix that is no name, or a URL that holds both quote characters.
    static std::u16string ExtractPrefixMappings(std::u16string_view prefixes);

private:
    // The private copy, made once; CPException when it cannot be.
    void Copy();
    // The request answered on the description's own tree: false, with
    // nothing read, when the branch or the request holds what only the copy
    // evaluates (SharedRequest.cpp).
    bool EvaluateShared(std::u16string_view xpath, std::u16string_view prefixMap);
    // The answer of a request EvaluateShared took.
    std::u16string SharedAnswer(std::u16string_view xpath);
    struct Overlay;
    std::unique_ptr<Overlay> overlay_;
    void ResolveReferenceElements();
    void FilterXMLDocument(std::u16string_view xpath, std::u16string_view prefixMap);
    void ResolveConditionals();
    // Elements found without a condition, or whose condition held: none
    // gains one later, so each is looked at once per request.
    class Unconditional {
    public:
        bool Has(const CPXMLNodePtr& n) const { return known_.count(n.Get()) != 0; }
        void Add(const CPXMLNodePtr& n) {
            if (known_.insert(n.Get()).second) held_.push_back(n);
        }

    private:
        std::unordered_set<IXMLDOMNode*> known_;
        std::vector<CPXMLNodePtr> held_;  // keeps each node, and so its address, alive
    };
    // Whether an element above the node carried a condition (the document may have changed).
    bool ResolveConditional(const CPXMLNodePtr& node, Unconditional& decided);
    // evaluate: the element's evaluate text, null for none.
    bool EvaluateCondition(const std::u16string& condition, const std::u16string* evaluate, const CPXMLNodePtr& element);
    // What element.selectNodes(evaluate) selects, read from the parsed tree
    // when evaluate is one name test; false when the DOM must select.
    bool SelectChildren(const CPXMLNodePtr& element, const std::u16string& evaluate, std::vector<CPXMLNodePtr>& out);
    void ResolveElements();
    void ResolveListElements(const std::vector<CPXMLNodePtr>& nodes, long index);
    void ResolveNodeElements(const CPXMLNodePtr& node, long index);
    // What ProcessElements reads of a holder before it asks the device.
    struct HolderFacts {
        CPXMLNodePtr parent;
        std::u16string typeName, accessorName, objectID, name, parentName;
    };
    bool ReadHolder(const CPXMLNodePtr& holder, long index, HolderFacts& facts) const;
    // The holder's object read and converted: its text (or XML form) and
    // false, or true when the read or its conversion failed; CPException
    // kDeviceOffline passes on. Logs as each case asks.
    bool ReadValue(const HolderFacts& facts, std::u16string& text, CPXMLNodePtr& value) const;
    // ObjectIDOid and GetObjectID of a holder in one read: false when it is
    // not read; true with a null oid when the holder has none.
    bool ParsedObjectIDOid(const CPXMLNodePtr& holder, long index, CPXMLNodePtr& oid, std::u16string& objectID) const;
    void ProcessElements(const CPXMLNodePtr& holder, long index);
    // Reads the parsed tree of the current document: its root and whether its element texts are trimmed.
    void NoteDocument();
    void ResolveValues();
    // Loops, sequencers, operators and computed attributes (ValueResolution.cpp).
    void ResolveLoops();
    void ProcessLoop(const CPXMLNodePtr& loop);
    void ExpandLoop(const CPXMLNodePtr& loop, const CPXMLNodePtr& structure);
    // Evaluates once, in the structure, the operators that would compute
    // the same text in every pass.
    void FoldConstantOperators(const CPXMLNodePtr& structure) const;
    static void ResolveSequencers(const CPXMLNodePtr& element, long index);
    void FixObjectIDs(const std::vector<CPXMLNodePtr>& nodes, long index) const;
    static void AppendElementChildren(const CPXMLNodePtr& source, const CPXMLNodePtr& target);
    static void ResolveOperators(const CPXMLNodePtr& element);
    static void EvaluateOperator(const CPXMLNodePtr& op);
    void ResolveAttributeValues();
    void ResolveXMLValues(const CPXMLNodePtr& node);
    void RecurseXMLValue(const CPXMLNodePtr& x);
    static void RemoveEvaluationNode(const CPXMLNodePtr& node);
    // What "/xdm:Device//*[@needRemoval='true']" selects, read from the parsed tree where it can be.
    std::vector<CPXMLNodePtr> MarkedForRemoval() const;

    qv::ComPtr<IDataAccess> FindAccessor(const std::u16string& name) const;
    WFDescription::DataType& FindType(const std::u16string& accessor, const std::u16string& type) const;
    // Reads the object into the type; CPException with the read's or the conversion's code.
    void ReadInto(const std::u16string& accessor, WFDescription::DataType& type, const std::u16string& objectID) const;
    std::u16string GetObjectValue(const std::u16string& accessor, const std::u16string& type,
                                  const std::u16string& objectID) const;
    CPXMLNodePtr GetObjectValueXML(const std::u16string& accessor, const std::u16string& type,
                                   const std::u16string& objectID) const;
    void SetSelectionNamespaces(const std::u16string& declarations);

    const AccessorMap& accessors_;
    const DataTypeMap& dataTypes_;
    qv::ComPtr<IXMLDOMDocument2> description_;
    Evaluation evaluation_;
    bool copied_ = false;
    WFDescription::CPXMLDocument document_;
    CPXMLNodeListPtr selection_;
    std::u16string requestXPath_;
    WFDescription::NamespaceMap prefixes_;
    bool wholeDescription_ = false;
    long loopPasses_ = 0;
    // The selection namespaces in force, as declarations text.
    std::u16string selectionNamespaces_;
    // Each distinct condition, read once per request.
    std::unordered_map<std::u16string, WSSXML::Condition> conditions_;
    // Each distinct evaluate text read as a name test, while the selection
    // namespaces stay.
    struct NameTest {
        bool valid = false;
        std::string uri, local;
    };
    std::unordered_map<std::u16string, NameTest> nameTests_;
    // The parsed document behind document_ (null when it is not handed
    // out) and whether its element texts are trimmed.
    const void* tree_ = nullptr;
    bool trim_ = true;
};

}  // namespace flowspec
