// Every type of the generated schema, found in the generated header and
// reached through the generated dispatchers by its type id: each class
// written, read back and written again gives the same bytes, each literal of
// the 184 enumerations converts both ways, and every message is
// namespace-well-formed to libxml2 and to xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "envH.h"
#include "jobcontrol_wire.h"
#include "qvjcH.h"

namespace qvjc::test {
namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The operation wrappers have no element of their own ("-" tags): written,
// they are the request message the stub sends.
bool IsOperation(const GeneratedType& t) {
    return StartsWith(t.name, "__bsiwsdl__") || StartsWith(t.name, "__ixawsdl__");
}

// A choice's item has no element of its own: with nothing chosen it writes
// nothing; its containers carry it.
bool IsChoiceItem(const GeneratedType& t) {
    return StartsWith(t.name, "__") && !IsOperation(t);
}

// The SOAP environment's records are the shared environment module's.
bool IsEnvironment(const GeneratedType& t) {
    return StartsWith(t.name, "SOAP_ENV__");
}

std::vector<const GeneratedType*> Of(GeneratedType::Kind kind) {
    std::vector<const GeneratedType*> out;
    for (const GeneratedType& t : GeneratedTypes())
        if (t.kind == kind) out.push_back(&t);
    return out;
}

// The literal an enumerator stands for, from its name alone: the generator
// writes ":" as "__", "-" as "_", "_" as "_USCORE", "." as "_DOT" and other
// ASCII characters as "_xHHHH".
std::string Literal(const std::string& type, const std::string& enumerator) {
    const std::string name = enumerator.substr(type.size() + 2);
    std::string text;
    for (size_t i = 0; i < name.size();) {
        if (name.compare(i, 7, "_USCORE") == 0) {
            text += '_';
            i += 7;
        } else if (name.compare(i, 4, "_DOT") == 0) {
            text += '.';
            i += 4;
        } else if (name.compare(i, 2, "_x") == 0 && i + 6 <= name.size() &&
                   std::all_of(name.begin() + i + 2, name.begin() + i + 6, ::isxdigit) &&
                   std::stoi(name.substr(i + 2, 4), nullptr, 16) < 0x80) {
            text += static_cast<char>(std::stoi(name.substr(i + 2, 4), nullptr, 16));
            i += 6;
        } else if (name.compare(i, 2, "__") == 0) {
            text += ':';
            i += 2;
        } else if (name[i] == '_') {
            text += '-';
            ++i;
        } else {
            text += name[i++];
        }
    }
    return text;
}

std::string Unescape(std::string s) {
    const std::pair<const char*, char> entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    for (const auto& [entity, c] : entities)
        for (size_t at; (at = s.find(entity)) != std::string::npos;) s.replace(at, strlen(entity), 1, c);
    return s;
}

// The text of the one "item" element of an envelope.
std::string ItemText(const std::string& xml) {
    const size_t open = xml.find("<item");
    const size_t start = xml.find('>', open) + 1;
    const size_t end = xml.find("</item>", start);
    if (open == std::string::npos || end == std::string::npos) return "<no item>";
    return Unescape(xml.substr(start, end - start));
}

// An envelope whose body is <item> of the enumeration's type with the text.
std::string ItemEnvelope(const GeneratedType& e, const std::string& text) {
    Context c;
    const int zero = 0;
    std::string xml = WriteEnvelope(c.get(), &zero, e.id, "item");
    const size_t start = xml.find('>', xml.find("<item")) + 1;
    return xml.replace(start, xml.find("</item>") - start, text);
}

// Reads an enumeration item: the value, or the error code.
struct Read {
    int error;
    long value;
};
Read ReadItem(const GeneratedType& e, const std::string& xml) {
    Context c;
    int error = 0;
    const void* p = ReadEnvelope(c.get(), xml, "item", e.id, &error);
    if (!p) return {error ? error : -1, 0};
    return {SOAP_OK, *static_cast<const int*>(p)};
}

void ExpectWellFormed(const std::vector<std::string>& messages) {
    for (const std::string& m : messages) {
        const std::vector<std::string> errors = NamespaceErrors(m);
        EXPECT_TRUE(errors.empty()) << errors.front() << "\n" << m;
    }
    const std::vector<std::string> lint = XmllintErrors(messages);
    EXPECT_TRUE(lint.empty()) << lint.front();
}

TEST(JobControlTables, TheGeneratedHeaderListsEveryType) {
    EXPECT_EQ(184u, Of(GeneratedType::kEnum).size());
    EXPECT_GE(Of(GeneratedType::kClass).size(), 190u);
    EXPECT_GE(Of(GeneratedType::kStruct).size(), 40u);
    size_t enumerators = 0;
    for (const GeneratedType* e : Of(GeneratedType::kEnum)) {
        EXPECT_FALSE(e->enumerators.empty()) << e->name;
        enumerators += e->enumerators.size();
    }
    EXPECT_GT(enumerators, 184u * 2);
}

// Every class and struct, defaulted, by type id: written through the
// generated dispatcher, read back with the type's reader, written again. The
// operation wrappers are written as the stubs write them and read as the
// service reads them.
TEST(JobControlTables, EveryClassReadsBackToTheSameBytes) {
    std::vector<std::string> messages;
    int checked = 0;
    for (const GeneratedType& t : GeneratedTypes()) {
        if (t.kind == GeneratedType::kEnum || IsEnvironment(t) || IsChoiceItem(t)) continue;
        SCOPED_TRACE(t.name);
        Context w;
        SetHeader(w.get());
        void* object = NewObject(w.get(), t.id);
        ASSERT_NE(nullptr, object);
        const std::string first = WriteEnvelope(w.get(), object, t.id, IsOperation(t) ? "-op" : "item");
        ASSERT_EQ(SOAP_OK, w.get()->error) << first;
        messages.push_back(first);

        Context r;
        int error = 0;
        // An element class is read under its own tag, as the stubs read it.
        const bool element = t.name[0] == '_' && t.name[1] != '_';
        void* back = ReadEnvelope(r.get(), first, IsOperation(t) ? nullptr : element ? XmlType(t.id) : "item", t.id,
                                  &error);
        EXPECT_EQ(SOAP_OK, error) << first.substr(first.find("<SOAP-ENV:Body>"));
        if (!back) continue;
        ASSERT_NE(nullptr, r.get()->header);
        EXPECT_EQ(first, WriteEnvelope(r.get(), back, t.id, IsOperation(t) ? "-op" : "item"));
        ++checked;
    }
    EXPECT_GE(checked, 230);
    ExpectWellFormed(messages);
}

// Every literal of every table: value -> element text -> value, the text the
// one the enumerator's name stands for, escaped on the wire as XML needs.
TEST(JobControlTables, EveryEnumerationLiteralConvertsBothWays) {
    std::vector<std::string> messages;
    for (const GeneratedType* e : Of(GeneratedType::kEnum)) {
        for (const Enumerator& k : e->enumerators) {
            SCOPED_TRACE(k.name);
            Context w;
            const int value = static_cast<int>(k.value);
            const std::string xml = WriteEnvelope(w.get(), &value, e->id, "item");
            ASSERT_EQ(SOAP_OK, w.get()->error) << xml;
            EXPECT_EQ(Literal(e->name, k.name), ItemText(xml)) << xml;
            const Read back = ReadItem(*e, xml);
            EXPECT_EQ(SOAP_OK, back.error) << xml;
            EXPECT_EQ(k.value, back.value) << xml;
            messages.push_back(xml);
        }
    }
    ExpectWellFormed(messages);
}

// The reading rules, for every table: an unknown word or a non-decimal is a
// type error; empty text is code 0; any decimal is kept as it is and
// written back in decimal (booleans: any other decimal is true).
TEST(JobControlTables, EveryEnumerationReadsUnknownEmptyAndNumericTexts) {
    for (const GeneratedType* e : Of(GeneratedType::kEnum)) {
        SCOPED_TRACE(e->name);
        const bool flag = e->name == "xsd__boolean";
        struct Case {
            const char* text;
            int error;
            long value;
        };
        const Case cases[] = {
            {"qv-no-such-literal", SOAP_TYPE, 0},
            {"0x1", SOAP_TYPE, 0},
            {"1.5", SOAP_TYPE, 0},
            {"", SOAP_OK, 0},
            {"0", SOAP_OK, 0},
            {"1", SOAP_OK, 1},
            {"+3", SOAP_OK, flag ? 1 : 3},
            {"-1", SOAP_OK, flag ? 1 : -1},
            {"1000", SOAP_OK, flag ? 1 : 1000},
            {"2147483647", SOAP_OK, flag ? 1 : 2147483647},
        };
        for (const Case& k : cases) {
            const Read got = ReadItem(*e, ItemEnvelope(*e, k.text));
            EXPECT_EQ(k.error, got.error) << '"' << k.text << '"';
            if (k.error == SOAP_OK) {
                EXPECT_EQ(k.value, got.value) << '"' << k.text << '"';
            }
        }
        // A code outside the table is written in decimal.
        if (!flag) {
            Context w;
            const int outside = 1000;
            EXPECT_EQ("1000", ItemText(WriteEnvelope(w.get(), &outside, e->id, "item")));
        }
    }
}

}  // namespace
}  // namespace qvjc::test
