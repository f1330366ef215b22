// The typed values of rule atoms: a text from a data adapter or a constant
// made a number, string, binary, date, version or serial value of the
// atom's type and the variable's format, and compared. A text that the
// type and format do not accept gives no value; an operator a type does
// not carry answers false. Nothing here throws.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "RulePattern.h"

namespace SolutionDataNS {

// The enumerations of the solution object model, as 32-bit numbers.
enum Type { typeNumber = 0, typeString, typeBinary, typeDate, typeVersion, typeSerial, typeAny };
enum Format {
    caseSensitive = 0, caseInsensitive, UndelimitedDate, XDMDate, USDate, EMEADate, EpochSeconds, FileTime,
    PMLBinaryDate, BornOnDate, NoDotVersion, OneDotVersion, TwoDotVersion, ThreeDotVersion, RegBinaryVersion
};
enum Binary {
    equals = 0, different, less, greater, lessOrEqual, greaterOrEqual, equalsRegExp, differentRegExp, inList,
    contains, startsWith, endsWith, lastDays, nextDays
};
enum Unary { exists = 0, isEmpty, isNotEmpty, isNULL, isNotNULL, previousMonth, previousYear, previousWeek, nextMonth,
             nextYear, nextWeek };

class SolutionData {
public:
    virtual ~SolutionData() = default;
    virtual std::u16string Extract(int start, int length, std::u16string text) const;
    virtual bool Parse(int format, std::u16string text) = 0;
    virtual bool Equals(const SolutionData&) const { return false; }
    virtual bool Different(const SolutionData&) const { return false; }
    virtual bool Less(const SolutionData&) const { return false; }
    virtual bool Greater(const SolutionData&) const { return false; }
    virtual bool LessOrEqual(const SolutionData&) const { return false; }
    virtual bool GreaterOrEqual(const SolutionData&) const { return false; }
    virtual bool EqualsRegExp(const SolutionData&) const { return false; }
    virtual bool DifferentRegExp(const SolutionData&) const { return false; }
    virtual bool Contains(const SolutionData&) const { return false; }
    virtual bool StartsWith(const SolutionData&) const { return false; }
    virtual bool EndsWith(const SolutionData&) const { return false; }
};

// The value of the text's part at start and length (negative: not given),
// or nothing.
std::unique_ptr<SolutionData> CreateSolutionData(int type, int format, int start, int length, std::u16string text);
// left op right; false without a right value.
bool CompareSolutionData(const SolutionData& left, const SolutionData* right, int op);
// The calendar tests of unary date atoms, against the local date now.
bool CheckDateOperator(const SolutionData* value, int op);

// For tests: the OLE date of a date value, the parts of a version value.
std::optional<double> DateOf(const SolutionData* value);
// Days since 30 December 1899 of local today at 00:00.
double Today();

}  // namespace SolutionDataNS
