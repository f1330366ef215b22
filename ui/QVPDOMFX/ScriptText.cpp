#include "ScriptText.h"

#include "common/ScriptletText.h"

namespace domfx {
namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }
bool IsWord(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
}

constexpr std::u16string_view kVar = u"var";
constexpr std::u16string_view kFunction = u"function";

// One pass over the input; see ApplyScriptNSContext.
class Rewriter {
public:
    Rewriter(std::u16string_view in, std::u16string_view prefix) : prefix_(prefix.empty() ? u"this" : prefix) {
        in_.reserve(in.size());
        for (char16_t c : in)
            if (c != u'\r') in_ += c;
    }

    std::u16string Run() {
        while (i_ < in_.size()) Step();
        FlushKeyword(state_);
        return std::move(out_);
    }

private:
    char16_t LastSignificant() const {
        for (size_t k = out_.size(); k > 0; --k)
            if (!IsSpace(out_[k - 1])) return out_[k - 1];
        return 0;
    }
    void SkipSpace() {
        while (i_ < in_.size() && IsSpace(in_[i_])) ++i_;
    }
    void FlushKeyword(int s) {
        if (s >= 2 && s <= 4) out_ += kVar.substr(0, s - 1);
        if (s >= 5 && s <= 12) out_ += kFunction.substr(0, s - 4);
    }
    // A declarator of a top-level var list: the name becomes the prefix's
    // member; one without an initialiser keeps the member's value, as a
    // repeated var keeps the variable's.
    void Declarator() {
        SkipSpace();
        size_t start = i_;
        while (i_ < in_.size() && IsWord(in_[i_])) ++i_;
        std::u16string_view name(in_.data() + start, i_ - start);
        if (name.empty()) return;
        out_ += prefix_;
        out_ += u'.';
        out_ += name;
        size_t k = i_;
        while (k < in_.size() && (in_[k] == u' ' || in_[k] == u'\t')) ++k;
        if (k >= in_.size() || in_[k] != u'=' || (k + 1 < in_.size() && in_[k + 1] == u'=')) {
            out_ += u'=';
            out_ += prefix_;
            out_ += u'.';
            out_ += name;
        }
    }
    // Inside a top-level var list: a comma at its own level starts the next
    // declarator; ";" or a line end that does not follow a comma ends it.
    bool VarListStep(char16_t c) {
        if (!inVar_ || depth_ != 0) return false;
        if (c == u'(' || c == u'[') ++varNest_;
        else if ((c == u')' || c == u']') && varNest_ > 0) --varNest_;
        else if (varNest_ == 0 && (c == u';' || (c == u'\n' && LastSignificant() != u','))) inVar_ = false;
        else if (varNest_ == 0 && c == u',') {
            out_ += c;
            ++i_;
            Declarator();
            state_ = 1;
            return true;
        }
        return false;
    }

    void Step() {
        char16_t c = in_[i_];
        int s = state_;
        int n = 1;
        if (VarListStep(c)) return;
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u';') {
            n = 0;
        } else if (c == u'{' || c == u'}') {
            FlushKeyword(s);
            if (c == u'{') {
                if (++depth_ == 1) {
                    // A brace in an expression's place opens an object literal, not a block.
                    char16_t last = LastSignificant();
                    wrapped_ = last == 0 || last == u')' || last == u';' || last == u'}' || last == u'{' || IsWord(last);
                    if (wrapped_) out_ += u"{with(" + prefix_ + u")";
                }
                out_ += c;
            } else {
                out_ += c;
                if (--depth_ == 0 && wrapped_) out_ += u'}';
            }
            ++i_;
            state_ = 0;
            return;
        } else if (c == u'\'' || c == u'"') {
            FlushKeyword(s);
            out_ += c;
            for (++i_; i_ < in_.size() && in_[i_] != c && in_[i_] != u'\n'; ++i_) {
                out_ += in_[i_];
                if (in_[i_] == u'\\' && i_ + 1 < in_.size()) out_ += in_[++i_];
            }
            if (i_ < in_.size() && in_[i_] == c) out_ += in_[i_++];
            state_ = 1;
            return;
        } else if (c == u'/' && i_ + 1 < in_.size() && in_[i_ + 1] == u'/') {
            FlushKeyword(s);
            while (i_ < in_.size() && in_[i_] != u'\n') ++i_;
            state_ = 0;
            return;
        } else if (c == u'/' && i_ + 1 < in_.size() && in_[i_ + 1] == u'*') {
            FlushKeyword(s);
            size_t end = in_.find(u"*/", i_ + 2);
            i_ = end == std::u16string::npos ? in_.size() : end + 2;
            out_ += u' ';
            state_ = 0;
            return;
        } else if (c == u'/') {
            FlushKeyword(s);
            char16_t last = LastSignificant();
            out_ += c;
            ++i_;
            if (std::u16string_view(u":;,([{}=?!&|").find(last) != std::u16string_view::npos || last == 0) {
                for (; i_ < in_.size() && in_[i_] != u'/' && in_[i_] != u'\n'; ++i_) {
                    out_ += in_[i_];
                    if (in_[i_] == u'\\' && i_ + 1 < in_.size()) out_ += in_[++i_];
                }
                if (i_ < in_.size() && in_[i_] == u'/') out_ += in_[i_++];
            }
            state_ = 1;
            return;
        } else if (c == u'\\') {
            FlushKeyword(s);
            out_ += c;
            if (++i_ < in_.size()) out_ += in_[i_++];
            state_ = 1;
            return;
        } else if (depth_ == 0) {
            if (s == 0 && c == u'v') n = 2;
            else if (s == 0 && c == u'f') n = 5;
            else if (s >= 2 && s <= 3 && c == kVar[s - 1]) n = s + 1;
            else if (s >= 5 && s <= 11 && c == kFunction[s - 4]) n = s + 1;
        }

        if (s == 4 && n == 0) {
            inVar_ = true;
            varNest_ = 0;
            Declarator();
            state_ = 1;
            return;
        }
        if (s == 12 && n == 0) {
            size_t mark = i_;
            SkipSpace();
            size_t start = i_;
            while (i_ < in_.size() && in_[i_] != u'(') ++i_;
            std::u16string_view name(in_.data() + start, i_ - start);
            while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
            if (name.empty()) {
                // An anonymous function expression stays as written.
                out_ += kFunction;
                i_ = mark;
                state_ = 0;
                out_ += in_[i_++];
                return;
            }
            out_ += prefix_;
            out_ += u'.';
            out_ += name;
            out_ += u"=function";
            state_ = 1;
            return;
        }
        state_ = n;
        if (n >= 2 && n <= 12) {
            ++i_;
            return;
        }
        FlushKeyword(s);
        out_ += c;
        ++i_;
    }

    std::u16string in_, out_;
    std::u16string prefix_;
    size_t i_ = 0;
    int depth_ = 0;
    int state_ = 0;
    bool wrapped_ = false;
    bool inVar_ = false;
    int varNest_ = 0;
};

}  // namespace

std::u16string ApplyScriptNSContext(std::u16string_view input, std::u16string_view prefix) {
    return Rewriter(input, prefix).Run();
}

std::u16string NamespaceScriptText(std::u16string_view input, std::u16string_view ns, bool known) {
    if (ns.empty()) {
        std::u16string out;
        out.reserve(input.size());
        for (char16_t c : input)
            if (c != u'\r') out += c;
        return out;
    }
    std::u16string n(ns);
    if (known) return u"\nwith(" + n + u")\n{\n" + ApplyScriptNSContext(input, n) + u"\n}\n";
    return u"function " + n + u"_NSContext()\n{with(this){\nthis.namespace=" + ScriptStringLiteral(n) + u";\n" +
           ApplyScriptNSContext(input, u"this") + u"\n}}\n\nvar " + n + u"=new " + n + u"_NSContext();\n";
}

bool IsScriptIdentifier(std::u16string_view name) { return qv::IsScriptIdentifier(name); }

std::u16string ScriptStringLiteral(std::u16string_view text) { return qv::ScriptStringLiteral(text); }

}  // namespace domfx
