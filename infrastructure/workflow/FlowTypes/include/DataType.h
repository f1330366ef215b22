// The value types of a workflow description: each converts between the raw
// bytes of a device value and the text (or XML) written into the output
// documents. A type is a conversion buffer used by one caller at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include "SchemaHost.h"
#include "base/hresult.h"
#include "common/XMLDomHelpers.h"

namespace WFDescription {

class DataTypeCollection;

// The code of a text that cannot be converted into a device value.
constexpr HRESULT kCannotConvert = static_cast<HRESULT>(0xFF00FFFF);

// The namespace of the system's data dictionaries.
inline std::u16string DictionariesNamespace() { return std::u16string(kSchemaHost) + u"/schemas/imaging/con/dictionaries/1.0/"; }

// Leading decimal digits (after white space) as an unsigned 32-bit number,
// the largest one when they name a larger number; 0 when the text does not
// begin with one.
unsigned long ToUnsignedLong(std::u16string_view text);
unsigned int ToUnsignedInt(std::u16string_view text);

// Whether the object identifier lies in the printer or host-resources MIB
// (1.3.6.1.2.1.43, 1.3.6.1.2.1.25), whose strings carry no symbol-set prefix.
// Arcs are compared whole: 1.3.6.1.2.1.250 is outside both.
bool IsStandardMibOid(std::u16string_view oid);

class DataType {
public:
    virtual ~DataType() = default;
    virtual HRESULT GetString(std::u16string& text) = 0;
    virtual HRESULT SetString(const std::u16string& text) = 0;
    // The XML form of types that have one; a null node otherwise.
    virtual CPXMLNodePtr GetNode();
    virtual void SetNode(const CPXMLNodePtr& node);
    // The stored buffer itself (not a copy), valid until the next change.
    virtual HRESULT GetRawValue(const uint8_t*& bytes, size_t& length);
    // Stores a copy, followed by zeros up to at least 8 bytes.
    virtual HRESULT SetRawValue(const uint8_t* bytes, size_t length);
    virtual void SetPrefixed(bool prefixed) { prefixed_ = prefixed; }

    bool HasXmlForm() const { return xmlForm_; }
    bool IsPrefixed() const { return prefixed_; }
    // The raw value as a byte vector (a copy).
    std::vector<uint8_t> Raw() const { return {raw_.data(), raw_.data() + length_}; }

protected:
    DataType() = default;
    DataType(const DataType&) = default;
    DataType& operator=(const DataType&) = default;
    void StoreRaw(const std::vector<uint8_t>& bytes) { DataType::SetRawValue(bytes.data(), bytes.size()); }
    const uint8_t* RawData() const { return raw_.data(); }
    size_t RawLength() const { return length_; }
    // Byte i of the buffer, zero beyond the stored value.
    uint8_t At(size_t i) const { return i < raw_.size() ? raw_[i] : 0; }

    bool xmlForm_ = false;

private:
    std::vector<uint8_t> raw_ = std::vector<uint8_t>(8, 0);
    size_t length_ = 0;
    bool prefixed_ = false;
};

// An integer of 1 to 8 bytes, signed or unsigned, in either byte order.
class IntegerType : public DataType {
public:
    // A size outside 1..8 throws CPException.
    IntegerType(int size = 4, bool isSigned = true, bool msbFirst = false);
    IntegerType(const IntegerType&) = default;
    HRESULT GetString(std::u16string& text) override;
    // kCannotConvert, value unchanged, for a text that is not a number of this size.
    HRESULT SetString(const std::u16string& text) override;
    // The number, sign-extended when signed.
    int64_t Number() const;
    // Writes the low bytes of the number in this type's size and order.
    void SetNumber(int64_t number);
    int Size() const { return size_; }
    bool IsSigned() const { return signed_; }
    bool IsMsbFirst() const { return msbFirst_; }

private:
    int size_;
    bool signed_;
    bool msbFirst_;
};

// An IEEE-754 single, most significant byte first.
class RealType : public DataType {
public:
    HRESULT GetString(std::u16string& text) override;
    HRESULT SetString(const std::u16string& text) override;
};

// A type declared with a maximum length, which the conversions do not use.
class LengthDeclaredType : public DataType {
public:
    long MaxLength() const { return maxLength_; }

protected:
    explicit LengthDeclaredType(long maxLength) : maxLength_(maxLength) {}

private:
    long maxLength_;
};

// Text up to the first zero byte, behind the symbol-set prefix when prefixed.
class StringType : public LengthDeclaredType {
public:
    explicit StringType(long maxLength = -1) : LengthDeclaredType(maxLength) {}
    HRESULT GetString(std::u16string& text) override;
    HRESULT SetString(const std::u16string& text) override;
};

// Bytes as uppercase hexadecimal digits without separators.
class BinaryType : public LengthDeclaredType {
public:
    explicit BinaryType(long maxLength = -1) : LengthDeclaredType(maxLength) {}
    HRESULT GetString(std::u16string& text) override;
    HRESULT SetString(const std::u16string& text) override;
};

// An event-log code: "68_0012" or "16.02.0A". Read only.
class EventLogType : public DataType {
public:
    HRESULT GetString(std::u16string& text) override;
    HRESULT SetString(const std::u16string& text) override;  // E_NOTIMPL
};

// Five bytes (year - 2000, month, day, hour, minute) as an xs:dateTime. Read only.
class EventLogTimeStampType : public DataType {
public:
    HRESULT GetString(std::u16string& text) override;
    HRESULT SetString(const std::u16string& text) override;  // E_NOTIMPL
};

// A date, time or duration read from a structure, a YYYYMMDD text or an
// integer count decoded by another type of the collection.
class DateType : public DataType {
public:
    enum class Input { Structure, String, Integer };
    enum class Output { Date, DateTime, Time, Duration };
    enum class Unit { Second, Minute, Hour };

    DateType(Input input, Output output, Unit unit = Unit::Second, const DataTypeCollection* owner = nullptr,
             std::u16string decoder = {});
    HRESULT GetString(std::u16string& text) override;
    HRESULT SetString(const std::u16string& text) override;
    HRESULT GetRawValue(const uint8_t*& bytes, size_t& length) override;
    HRESULT SetRawValue(const uint8_t* bytes, size_t length) override;

    Input InputKind() const { return input_; }
    Output OutputKind() const { return output_; }
    Unit UnitKind() const { return unit_; }
    const std::u16string& DecoderName() const { return decoder_; }
    // Seconds since the epoch (or of the duration).
    int64_t TimeValue() const { return time_; }

private:
    DataType& Decoder() const;
    int64_t UnitSeconds() const;
    // time_ from tm_ (local time, or UTC for an integer input), normalising tm_.
    void FromFields();
    // tm_ from time_.
    void ToFields();

    Input input_;
    Output output_;
    Unit unit_;
    const DataTypeCollection* owner_;
    std::u16string decoder_;
    int64_t time_ = 0;
    struct tm tm_ {};
    bool decoding_ = false;
};

// A date type with an XML form: <dd:SystemClock><dd:Date/><dd:Time/></dd:SystemClock>.
class SystemClockType : public DataType {
public:
    // Throws CPException when the template document cannot be made.
    SystemClockType(DateType::Input input, DateType::Output output);
    HRESULT GetString(std::u16string& text) override { return date_.GetString(text); }
    HRESULT SetString(const std::u16string& text) override { return date_.SetString(text); }
    HRESULT GetRawValue(const uint8_t*& bytes, size_t& length) override { return date_.GetRawValue(bytes, length); }
    HRESULT SetRawValue(const uint8_t* bytes, size_t length) override { return date_.SetRawValue(bytes, length); }
    void SetPrefixed(bool prefixed) override;
    // A detached copy of the filled template's root element.
    CPXMLNodePtr GetNode() override;
    void SetNode(const CPXMLNodePtr& node) override;
    const DateType& Date() const { return date_; }

private:
    DateType date_;
    CPXMLDocumentPtr template_;
};

// An integer whose decimal text is replaced by the text of a table entry.
class EnumeratedType : public DataType {
public:
    explicit EnumeratedType(const IntegerType& integral) : integral_(integral) {}
    HRESULT GetString(std::u16string& text) override;
    HRESULT SetString(const std::u16string& text) override;
    HRESULT GetRawValue(const uint8_t*& bytes, size_t& length) override { return integral_.GetRawValue(bytes, length); }
    HRESULT SetRawValue(const uint8_t* bytes, size_t length) override { return integral_.SetRawValue(bytes, length); }
    // Keeps the first value given for a key; "-1" is the default entry.
    void AddSubstitute(const std::u16string& key, const std::u16string& value) { table_.emplace(key, value); }
    const std::map<std::u16string, std::u16string>& Table() const { return table_; }
    const IntegerType& Integral() const { return integral_; }

protected:
    IntegerType integral_;
    std::map<std::u16string, std::u16string> table_;
};

// An integer of flag bits: keys are bit lists ("0", "1|!2"), the text joins
// the values of every entry whose bits hold with "#".
class CollectionType : public EnumeratedType {
public:
    using EnumeratedType::EnumeratedType;
    HRESULT GetString(std::u16string& text) override;
    // t is a key: the value becomes that key's single bit; E_FAIL otherwise.
    HRESULT SetString(const std::u16string& text) override;
};

}  // namespace WFDescription
