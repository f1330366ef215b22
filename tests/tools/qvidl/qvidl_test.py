#!/usr/bin/env python3
"""The declaration generator: what it writes for byte buffers, forwarding
facades ([forwards(T)]), refusing IDispatch ([nodispatch]), declaration
comments, ProgIDs and --template, and the declarations it refuses, each with a
message naming the file and line.

  qvidl_test.py QVIDL.py [CXX SOURCE_DIR]   with a compiler, --template output is compiled too"""
import contextlib
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import tempfile
import traceback
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../tools/qvidl/qvidl.py")
CXX = sys.argv.pop(1) if len(sys.argv) > 1 else None
SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../..")

HEAD = "[uuid(11111111-2222-3333-4444-555555555555), dual]\ninterface IBuf : IDispatch {\n"


def load_tool():
    spec = importlib.util.spec_from_file_location("qvidl_tool", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_TOOL_MODULE = None


def run_tool(argv, in_process=True):
    """The tool's (exit code, stderr, stdout) for argv. In process by default: a start of the
    interpreter costs far more than most runs of the tool; what escapes main() ends the run as an
    uncaught exception ends the interpreter, with 1 and the traceback."""
    if not in_process:
        p = subprocess.run([sys.executable, TOOL] + argv, capture_output=True, text=True)
        return p.returncode, p.stderr, p.stdout
    global _TOOL_MODULE
    if _TOOL_MODULE is None:
        _TOOL_MODULE = load_tool()
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            rc = _TOOL_MODULE.main(list(argv))
        except SystemExit as e:
            rc = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
        except Exception:
            traceback.print_exc()
            rc = 1
    return rc or 0, err.getvalue(), out.getvalue()


def generate(sources, main, args=(), keep=None, in_process=True):
    """Runs the tool over sources {name: text} on main: (rc, stderr, stdout, {generated name: text}).
    keep, when given, is a folder to write into instead of a temporary one."""
    with tempfile.TemporaryDirectory() as tmp:
        d = keep or tmp
        for name, text in sources.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        out = os.path.join(d, "gen")
        rc, err, stdout = run_tool(list(args or ["--out", out]) + [os.path.join(d, main)], in_process)
        files = {}
        if rc == 0 and os.path.isdir(out):
            for n in os.listdir(out):
                with open(os.path.join(out, n)) as f:
                    files[n] = f.read()
        return rc, err, stdout, files


def run(members):
    rc, err, _, files = generate({"Buf.idl": HEAD + members + "\n};\n"}, "Buf.idl")
    return rc, err, files


class ByteBuffers(unittest.TestCase):
    def test_in_and_out_buffers(self):
        rc, err, files = run(
            "[id(1)] HRESULT Put([in] LONG cb, [in, size_is(cb)] BYTE* data);\n"
            "[id(2)] HRESULT Get([in] ULONG cMax, [out, size_is(cMax), length_is(*pcb)] BYTE* data, [out] LONG* pcb);\n"
            "[id(3)] HRESULT Fill([in, out] SHORT* n, [out, size_is(*n)] BYTE* data);")
        self.assertEqual(0, rc, err)
        h, tables, proxy = files["Buf.h"], files["Buf_tables.cpp"], files["Buf_proxy.cpp"]
        self.assertIn("virtual HRESULT Put(LONG cb, BYTE* data) = 0;", h)
        self.assertIn("virtual HRESULT Get(ULONG cMax, BYTE* data, LONG* pcb) = 0;", h)
        # By name: SAFEARRAYs of VT_UI1, checked against the size parameter.
        self.assertIn('{u"data", VT_ARRAY | VT_UI1, PARAMFLAG_FIN, nullptr, nullptr}', tables)
        self.assertIn("qv::disp::InBytes(a[1], static_cast<LONGLONG>(a[0].lVal), &t1)", tables)
        self.assertIn("qv::disp::OutBytes(a[1], static_cast<LONGLONG>(a[0].ulVal), &t1)", tables)
        self.assertIn("qv::disp::TrimBytes(a[1], static_cast<LONGLONG>(a[2].lVal))", tables)
        self.assertIn("qv::disp::OutBytes(a[1], static_cast<LONGLONG>(a[0].iVal), &t1)", tables)
        # Across processes: the size and length parameters travel with the buffer.
        self.assertIn("{VT_UI1, qv::rpc::kIn | qv::rpc::kBytes, nullptr, 0, -1}", proxy)
        self.assertIn("{VT_UI1, qv::rpc::kOut | qv::rpc::kBytes, nullptr, 0, 2}", proxy)
        self.assertIn("{VT_UI1, qv::rpc::kOut | qv::rpc::kBytes, nullptr, 0, -1}", proxy)
        self.assertIn("static_cast<void*>(data)", proxy)
        self.assertIn("qv::rpc::BytesOf(a[1])", proxy)

    def test_refused_declarations(self):
        cases = [
            ("[id(1)] HRESULT M([in] LONG n, [in] BYTE* data);", "not an automation type"),
            ("[id(1)] HRESULT M([in] LONG n, [in, size_is(n)] BSTR* data);", "size_is is for BYTE* buffers"),
            ("[id(1)] HRESULT M([in] LONG n, [in, out, size_is(n)] BYTE* data);", "either [in] or [out]"),
            ("[id(1)] HRESULT M([in] LONG n, [in, size_is(count)] BYTE* data);", "names no parameter"),
            ("[id(1)] HRESULT M([in] BSTR n, [in, size_is(n)] BYTE* data);", "must name an integer"),
            ("[id(1)] HRESULT M([out] LONG* n, [out, size_is(*n)] BYTE* data);", "must name an [in] parameter"),
            ("[id(1)] HRESULT M([in] LONG n, [out, size_is(n), length_is(m)] BYTE* data, [out] LONG* m);",
             "write *m for a pointer"),
            ("[id(1)] HRESULT M([in] LONG n, [out, size_is(*n)] BYTE* data);", "write *n for a pointer, n for a value"),
            ("[id(1)] HRESULT M([in] LONG n, [in, size_is(n), length_is(n)] BYTE* data);", "length_is is for [out] buffers"),
            ("[id(1)] HRESULT M([in] LONG n, [out, length_is(n)] BYTE* data);", "length_is of data needs size_is"),
        ]
        for members, message in cases:
            with self.subTest(members=members):
                rc, err, _ = run(members)
                self.assertEqual(1, rc)
                self.assertIn(message, err)
                self.assertIn("Buf.idl:3:", err)


# The interface a facade forwards to, and the facade's head: Fwd.idl line 8 declares the facade, line 10
# holds its first member.
TARGET = """[uuid(21111111-2222-3333-4444-555555555555), dual]
interface IInner : IDispatch {
    [id(1), propget] HRESULT name([out, retval] BSTR* value);
    [id(1), propput] HRESULT name([in] BSTR value);
    [id(2)] HRESULT Add([in] BSTR key, [in] LONG count, [out, retval] LONG* total);
    [id(3)] HRESULT Lock([in] ULONG timeout);
};
"""
FACADE = "[uuid(31111111-2222-3333-4444-555555555555), dual, %s]\ninterface IOuter : IDispatch {\n"
GOOD = ("[id(0), propget] HRESULT name([out, retval] BSTR* text);\n"
        "[id(0), propput] HRESULT name([in] BSTR text);\n"
        "[id(1)] HRESULT Add([in] BSTR k, [in] LONG n, [out, retval] LONG* sum);\n")


def facade(attrs, members):
    return generate({"Fwd.idl": TARGET + FACADE % attrs + members + "};\n"}, "Fwd.idl")


class Forwards(unittest.TestCase):
    def test_forwarding_macros(self):
        cases = [
            # The facade's own names and DISPIDs, the target's slots.
            ("forwards(IInner), omits(Lock)", GOOD,
             "#define QV_FORWARD_IOuter(_to) \\\n"
             "    HRESULT get_name(BSTR* text) override { return (_to)->get_name(text); } \\\n"
             "    HRESULT put_name(BSTR text) override { return (_to)->put_name(text); } \\\n"
             "    HRESULT Add(BSTR k, LONG n, LONG* sum) override { return (_to)->Add(k, n, sum); }\n"
             "#define QV_FORWARD_IOuter_GUARDED(_to, _errors) \\\n"
             "    HRESULT get_name(BSTR* text) override { return qv::Guard(_errors, [&] { return (_to)->get_name(text); }); }"),
            # Members written by hand are only declared, also past the target's last.
            ("forwards(IInner), byhand(Add, Extra), omits(Lock), ifnull(E_FAIL)", GOOD + "[id(9)] HRESULT Extra();\n",
             "    HRESULT get_name(BSTR* text) override { return (_to) ? (_to)->get_name(text) : E_FAIL; } \\\n"
             "    HRESULT put_name(BSTR text) override { return (_to) ? (_to)->put_name(text) : E_FAIL; } \\\n"
             "    HRESULT Add(BSTR k, LONG n, LONG* sum) override; \\\n"
             "    HRESULT Extra() override;\n"),
        ]
        for attrs, members, expected in cases:
            with self.subTest(attrs):
                rc, err, _, files = facade(attrs, members)
                self.assertEqual(0, rc, err)
                self.assertIn(expected, files["Fwd.h"])
                self.assertIn("inline constexpr DISPID DISPID_IOuter_Add = 1;", files["Fwd.h"])
                self.assertIn("#define QV_DECL_IOuter \\\n", files["Fwd.h"])

    def test_interface_declared_elsewhere(self):
        rc, err, _, files = generate({
            "Inner.idl": TARGET + "[uuid(31111111-2222-3333-4444-555555555555), dual]\ninterface IOuter : IDispatch {\n" +
                         GOOD + "};\n",
            "Fwd.idl": 'import "Inner.idl";\n// The outer facade.\n[forwards(IInner), omits(Lock)] interface IOuter;\n'},
            "Fwd.idl")
        self.assertEqual(0, rc, err)
        self.assertIn("// The outer facade.\n// The overrides of a class that implements IOuter", files["Fwd.h"])
        self.assertIn("HRESULT Add(BSTR k, LONG n, LONG* sum) override { return (_to)->Add(k, n, sum); }", files["Fwd.h"])

    def test_refused_mismatches(self):
        cases = [
            # What differs, the facade's attributes and members, the message and the line it names.
            ("count: too few", "forwards(IInner)", GOOD, "IOuter has 3 members to forward, IInner 4", 8),
            ("count: too many", "forwards(IInner), omits(Lock)", GOOD + "[id(5)] HRESULT More();\n",
             "IOuter has 4 members to forward, IInner 3", 8),
            ("order", "forwards(IInner), omits(Lock)",
             GOOD.split("\n")[1] + "\n" + GOOD.split("\n")[0] + "\n" + GOOD.split("\n")[2] + "\n",
             "slot 7: IOuter.put_name and IInner.get_name differ in name or kind", 10),
            ("kind", "forwards(IInner), omits(Lock)", GOOD.replace("propput] HRESULT name", "propputref] HRESULT name"),
             "slot 8: IOuter.putref_name and IInner.put_name differ in name or kind", 11),
            ("parameter count", "forwards(IInner), omits(Lock)", GOOD.replace("[in] LONG n, ", ""),
             "IOuter.Add takes 2 parameters, IInner.Add 3", 12),
            ("type", "forwards(IInner), omits(Lock)", GOOD.replace("[in] LONG n", "[in] ULONG n"),
             "IOuter.Add parameter 2 (n) is ULONG, in IInner it is LONG", 12),
            ("direction", "forwards(IInner), omits(Lock)", GOOD.replace("[in] BSTR* text", "[in, out] BSTR* text")
             .replace("[out, retval] BSTR* text", "[in, out] BSTR* text"),
             "IOuter.get_name parameter 1 (text) is [in, out], in IInner it is [out]", 10),
            ("unknown byhand", "forwards(IInner), omits(Lock), byhand(Nothing)", GOOD,
             "byhand(Nothing): IOuter has no member Nothing", 8),
            ("unknown omits", "forwards(IInner), omits(Unlock)", GOOD, "omits(Unlock): IInner has no member Unlock", 8),
            ("unknown target", "forwards(INone)", GOOD, "unknown interface INone", 8),
            ("no target", "forwards", GOOD, "forwards of IOuter names the interface it forwards to", 8),
            ("byhand alone", "byhand(Add)", GOOD, "byhand of IOuter: only a [forwards(...)] interface has it", 8),
        ]
        for what, attrs, members, message, line in cases:
            with self.subTest(what):
                rc, err, _, _ = facade(attrs, members)
                self.assertEqual(1, rc, err)
                self.assertIn(message, err)
                self.assertIn("Fwd.idl:%d:" % line, err)


class ExceptionInfo(unittest.TestCase):
    """[exceptioninfo]: the guarded forwarder hands the member's ExceptionInfo to the guard."""
    INNER = ("[uuid(51111111-2222-3333-4444-555555555555), dual]\ninterface IJobs : IDispatch {\n"
             "    [id(1)] HRESULT Submit([in] BSTR job, [out] BSTR* ExceptionInfo);\n"
             "    [id(2)] HRESULT Count([out, retval] LONG* n);\n};\n")
    OUTER = ("[uuid(61111111-2222-3333-4444-555555555555), dual, forwards(IJobs)%s]\ninterface IFacade : IDispatch {\n"
             "    [id(1)%s] HRESULT Submit([in] BSTR job, [out] BSTR* %s);\n"
             "    [id(2)] HRESULT Count([out, retval] LONG* n);\n};\n")
    SUBMIT = "    HRESULT Submit(BSTR job, BSTR* %s) override { return qv::Guard(_errors, %s, [&] { return (_to)->Submit(job, %s); }); }"
    COUNT = "    HRESULT Count(LONG* n) override { return qv::Guard(_errors, [&] { return (_to)->Count(n); }); }"

    def test_guarded_forwarder_passes_exception_info(self):
        for where, itf, member, name in (("member", "", ", exceptioninfo", "ExceptionInfo"),
                                         ("interface", ", exceptioninfo", "", "exceptionInfo")):
            with self.subTest(where):
                rc, err, _, files = generate({"Ei.idl": self.INNER + self.OUTER % (itf, member, name)}, "Ei.idl")
                self.assertEqual(0, rc, err)
                self.assertIn(self.SUBMIT % (name, name, name), files["Ei.h"])
                self.assertIn(self.COUNT, files["Ei.h"])
                self.assertIn("HRESULT Submit(BSTR job, BSTR* %s) override { return (_to)->Submit(job, %s); }" % (name, name),
                              files["Ei.h"])

    def test_refused(self):
        cases = [
            ("member without the parameter", "", ", exceptioninfo", "Info",
             "exceptioninfo of IFacade.Submit: it has no [out] BSTR* ExceptionInfo parameter", 8),
            ("interface without the parameter", ", exceptioninfo", "", "Info",
             "exceptioninfo of IFacade: no member has an [out] BSTR* ExceptionInfo parameter", 6),
        ]
        for what, itf, member, name, message, line in cases:
            with self.subTest(what):
                rc, err, _, _ = generate({"Ei.idl": self.INNER + self.OUTER % (itf, member, name)}, "Ei.idl")
                self.assertEqual(1, rc, err)
                self.assertIn(message, err)
                self.assertIn("Ei.idl:%d:" % line, err)


class NoDispatch(unittest.TestCase):
    ITF = "[uuid(41111111-2222-3333-4444-555555555555), %s]\ninterface ISlots : %s {\n    HRESULT Get(LPWSTR* text);\n};\n"

    def test_refusal_ends_the_override_list(self):
        for attr, refusal in (("nodispatch", "qv::disp::kNoMembers"), ("nodispatch(notimpl)", "qv::disp::kNotImplemented")):
            with self.subTest(attr):
                rc, err, _, files = generate({"Slots.idl": self.ITF % ("local, " + attr, "IDispatch")}, "Slots.idl")
                self.assertEqual(0, rc, err)
                self.assertIn("#define QV_DECL_ISlots \\\n    HRESULT Get(LPWSTR* text) override; \\\n"
                              "    QV_NODISPATCH(%s)\n" % refusal, files["Slots.h"])

    def test_refused(self):
        cases = [
            ("nodispatch", "IUnknown", "nodispatch is for [local] interfaces that extend IDispatch"),
            ("local, nodispatch", "IUnknown", "nodispatch is for [local] interfaces that extend IDispatch"),
            ("dual, nodispatch", "IDispatch", "nodispatch is for [local] interfaces that extend IDispatch"),
            ("local, nodispatch(never)", "IDispatch", "write nodispatch or nodispatch(notimpl)"),
        ]
        for attrs, base, message in cases:
            with self.subTest(attrs=attrs, base=base):
                rc, err, _, _ = generate({"Slots.idl": self.ITF % (attrs, base)}, "Slots.idl")
                self.assertEqual(1, rc)
                self.assertIn(message, err)
                self.assertIn("Slots.idl:1:", err)


class LocalDual(unittest.TestCase):
    ITF = ("%%{C++\nstruct Rec { LONG n; };\n%%}\n[uuid(81111111-2222-3333-4444-555555555555), %s]\ninterface ISome : %s {\n"
           "    [id(2)] HRESULT Find([in] BSTR addr, [out] BSTR* id);\n"
           "    [id(3), restricted] HRESULT FindRec([in] Rec rec, [out] BSTR* id);\n};\n")

    def test_table_of_the_members_scripts_can_pass(self):
        rc, err, _, files = generate({"Some.idl": self.ITF % ("local, dual", "IDispatch")}, "Some.idl")
        self.assertEqual(0, rc, err)
        self.assertIn("QV_DECLARE_DISPATCH(ISome);", files["Some.h"])
        self.assertIn("    HRESULT FindRec(Rec rec, BSTR* id) override;\n", files["Some.h"])
        self.assertNotIn("QV_NODISPATCH", files["Some.h"])
        tables = files["Some_tables.cpp"]
        self.assertIn('{u"Find", 2, qv::disp::Method', tables)
        self.assertNotIn("FindRec", tables)
        self.assertNotIn("ISome", files["Some_proxy.cpp"])

    def test_refused(self):
        cases = [
            ("local, dual, nodispatch", "IDispatch", "local, dual is for interfaces that extend IDispatch, without nodispatch"),
            ("local, dual", "IUnknown", "local, dual is for interfaces that extend IDispatch, without nodispatch"),
            ("dual", "IDispatch", "type 'Rec' is not an automation type"),
        ]
        for attrs, base, message in cases:
            with self.subTest(attrs=attrs, base=base):
                rc, err, _, _ = generate({"Some.idl": self.ITF % (attrs, base)}, "Some.idl")
                self.assertEqual(1, rc)
                self.assertIn(message, err)
                self.assertIn("Some.idl:", err)


class Enums(unittest.TestCase):
    def test_fixed_type_and_members_by_name(self):
        rc, err, _, files = generate({"E.idl": "enum Kind : LONG { KA = 0, KB = -1 };\n" + HEAD +
                                      "[id(1)] HRESULT Get([out, retval] Kind* k);\n};\n"}, "E.idl")
        self.assertEqual(0, rc, err)
        self.assertIn("enum Kind : LONG { KA = 0, KB = -1 };", files["E.h"])
        self.assertIn("virtual HRESULT Get(Kind* k) = 0;", files["E.h"])


class Comments(unittest.TestCase):
    def test_comments_above_reach_the_header(self):
        rc, err, files = run("    // Puts one value;\n    // two lines.\n    [id(1)] HRESULT Put([in] LONG v);\n"
                                "    [id(2)] HRESULT Get([out, retval] LONG* v);  // not above: stays behind\n\n"
                                "    // Set apart by a blank line: stays behind.\n\n"
                                "    [id(3)] HRESULT Clear();")
        self.assertEqual(0, rc, err)
        h = files["Buf.h"]
        self.assertIn("struct IBuf : IDispatch {\n    // Puts one value;\n    // two lines.\n"
                      "    virtual HRESULT Put(LONG v) = 0;\n    virtual HRESULT Get(LONG* v) = 0;\n"
                      "    virtual HRESULT Clear() = 0;\n", h)
        self.assertNotIn("stays behind", h)

    def test_interface_comment(self):
        rc, err, _, files = generate({"Buf.idl": "// Not above anything.\n\n// A buffer.\n" + HEAD + "};\n"}, "Buf.idl")
        self.assertEqual(0, rc, err)
        self.assertIn("\n// A buffer.\nstruct IBuf : IDispatch {", files["Buf.h"])
        self.assertNotIn("Not above anything", files["Buf.h"])


class ProgIds(unittest.TestCase):
    """A coclass's ProgIDs become constants beside its CLSID, its identity a manifest row's
    designators, and a tree holds each ProgID once."""
    A = '[uuid(91111111-2222-3333-4444-555555555555), progid("RADIZ.Alpha.1"), viprogid("RADIZ.Alpha")] coclass Alpha;\n'

    def test_constants_beside_the_clsid(self):
        rc, err, _, files = generate({"P.idl": self.A + '[uuid(92111111-2222-3333-4444-555555555555), progid("Odd.Beta.4.0")]'
                                      ' coclass Beta;\n[uuid(93111111-2222-3333-4444-555555555555)] coclass Gamma;\n'}, "P.idl")
        self.assertEqual(0, rc, err)
        h = files["P.h"]
        self.assertIn('QV_DEFINE_GUID(CLSID_Alpha, "91111111-2222-3333-4444-555555555555");\n'
                      'inline constexpr char16_t PROGID_Alpha[] = u"RADIZ.Alpha.1";\n'
                      'inline constexpr char16_t VIPROGID_Alpha[] = u"RADIZ.Alpha";\n', h)
        self.assertIn('QV_DEFINE_GUID(CLSID_Beta, "92111111-2222-3333-4444-555555555555");\n'
                      'inline constexpr char16_t PROGID_Beta[] = u"Odd.Beta.4.0";\n\n', h)
        self.assertNotIn("VIPROGID_Beta", h)
        self.assertNotIn("PROGID_Gamma", h)

    def test_identity_for_the_manifest_row(self):
        rc, err, _, files = generate({"P.idl": self.A + '[uuid(92111111-2222-3333-4444-555555555555), progid("Odd.Beta.4.0"), '
                                      'helpstring("Beta, the \'odd\' one 4.0")] coclass Beta;\n'}, "P.idl")
        self.assertEqual(0, rc, err)
        h = files["P.h"]
        cases = [("Alpha", '.clsid = &CLSID_Alpha, .progId = PROGID_Alpha, .viProgId = VIPROGID_Alpha, .description = u"Alpha Class"'),
                 ("Beta", '.clsid = &CLSID_Beta, .progId = PROGID_Beta, .viProgId = nullptr, '
                          '.description = u"Beta, the \'odd\' one 4.0"')]
        for name, fields in cases:
            with self.subTest(name):
                self.assertIn("#define QV_CLASS_%s %s\n" % (name, fields), h)

    def test_refused_declarations(self):
        cases = [
            ('[uuid(91111111-2222-3333-4444-555555555555), helpstring(Alpha)] coclass Alpha;', "helpstring takes a quoted text"),
            ('[uuid(91111111-2222-3333-4444-555555555555), helpstring("Lib")] library Lib;', "helpstring is for coclasses"),
            ('[uuid(91111111-2222-3333-4444-555555555555), progid(RADIZ.Alpha.1)] coclass Alpha;', "progid takes a quoted ProgID"),
            ('[uuid(91111111-2222-3333-4444-555555555555), viprogid("RADIZ Alpha")] coclass Alpha;', "viprogid takes a quoted ProgID"),
            ('[uuid(91111111-2222-3333-4444-555555555555), progid("RADIZ.Lib.1")] library Lib;', "progid and viprogid are for coclasses"),
            (HEAD.replace("dual]", 'dual, viprogid("RADIZ.Buf")]') + "};", "progid and viprogid are for coclasses"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                rc, err, _, _ = generate({"P.idl": "\n" + text + "\n"}, "P.idl")
                self.assertEqual(1, rc)
                self.assertIn(message, err)
                self.assertIn("P.idl:2:", err)

    def test_check_holds_each_progid_once_in_the_tree(self):
        other = '[uuid(94111111-2222-3333-4444-555555555555), %s] coclass Other;\n'
        cases = [
            ("distinct", 'progid("RADIZ.Other.1"), viprogid("RADIZ.Other")', None),
            ("same ProgID", 'progid("RADIZ.Alpha.1")', "ProgID RADIZ.Alpha.1 of CLSID_Other already belongs to CLSID_Alpha"),
            ("another case", 'progid("radiz.alpha.1")', "ProgID radiz.alpha.1 of CLSID_Other already belongs to CLSID_Alpha"),
            ("one's ProgID the other's version-independent one", 'progid("RADIZ.Other.1"), viprogid("RADIZ.Alpha.1")',
             "ProgID RADIZ.Alpha.1 of CLSID_Other already belongs to CLSID_Alpha"),
        ]
        for what, attrs, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                rc, err, _, _ = generate({"A.idl": self.A, "B.idl": other % attrs}, "B.idl",
                                         ["--check", os.path.join(d, "A.idl")], keep=d)
                if message is None:
                    self.assertEqual(0, rc, err)
                else:
                    self.assertEqual(1, rc)
                    self.assertIn(message, err)
                    self.assertIn("B.idl:1", err)
                    self.assertIn("A.idl:1", err)


class Template(unittest.TestCase):
    SOURCES = {
        "Shape.idl": "[uuid(51111111-2222-3333-4444-555555555555), dual]\ninterface IShape : IDispatch {\n"
                     "    [id(1), propget] HRESULT area([out, retval] DOUBLE* value);\n"
                     "    [id(2)] HRESULT Scale([in] DOUBLE by, [in, optional, defaultvalue(\"1\")] LONG times);\n};\n"
                     "[uuid(61111111-2222-3333-4444-555555555555), dual]\ninterface ISolid : IShape {\n"
                     "    [id(3)] HRESULT Volume([out, retval] DOUBLE* value);\n};\n"
                     "[uuid(71111111-2222-3333-4444-555555555555), local, nodispatch]\ninterface ISlots : IDispatch {\n"
                     "    HRESULT Get(LPWSTR* text);\n};\n",
    }

    WITH_CLASS = {"Shape.idl": SOURCES["Shape.idl"] +
                  '[uuid(81111111-2222-3333-4444-555555555555), progid("RADIZ.Solid.1"), viprogid("RADIZ.Solid")] coclass Solid;\n'}

    def template(self, name, keep=None, sources=None):
        rc, err, out, _ = generate(sources or self.SOURCES, "Shape.idl", ["--template", name], keep)
        self.assertEqual(0, rc, err)
        head, _, body = out.partition("// ---- C%s.cpp\n" % name[1:])
        self.assertTrue(head.startswith("// ---- C%s.h\n" % name[1:]), out)
        return head, body

    def test_class_head_and_stubs(self):
        head, body = self.template("ISolid")
        self.assertIn('#include "Shape.h"', head)
        self.assertIn("class CSolid final : public qv::ComObject<CSolid, qv::DispatchImpl<CSolid, ISolid>> {\n"
                      "public:\n    QV_DECL_ISolid\n", head)
        self.assertIn("    ~CSolid() override = default;", head)
        self.assertIn("&IID_ISolid", body)
        # Every member, the base's first, in slot order.
        stubs = [l for l in body.split("\n") if l.startswith("HRESULT ")]
        self.assertEqual(["HRESULT CSolid::get_area(DOUBLE* /*value*/) {",
                          "HRESULT CSolid::Scale(DOUBLE /*by*/, LONG /*times*/) {",
                          "HRESULT CSolid::Volume(DOUBLE* /*value*/) {"], stubs)

    def test_without_dispatch_table(self):
        head, _ = self.template("ISlots")
        self.assertIn("class CSlots final : public qv::ComObject<CSlots, ISlots> {", head)

    def test_unknown_interface(self):
        rc, err, _, _ = generate(self.SOURCES, "Shape.idl", ["--template", "INone"])
        self.assertEqual(1, rc)
        self.assertIn("no interface INone", err)

    def test_manifest_of_the_coclasses(self):
        _, body = self.template("ISolid", sources=self.WITH_CLASS)
        _, _, module = body.partition("// ---- SolidModule.cpp\n")
        self.assertIn("const qv::ClassEntry kClasses[] = {\n"
                      "    {QV_CLASS_Solid, .threading = qv::Threading::Both, .create = &CSolid::CreateInstance},\n};\n", module)
        self.assertIn('QV_MODULE(.name = u"qvliSolid", .classes = kClasses)', module)
        _, body = self.template("ISolid")
        self.assertNotIn("kClasses", body)

    @unittest.skipUnless(CXX, "no compiler given")
    def test_output_compiles(self):
        for name, sources in (("ISolid", self.WITH_CLASS), ("ISlots", None)):
            sources = sources or self.SOURCES
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                head, body = self.template(name, keep=d, sources=sources)
                rc, err, _, _ = generate(sources, "Shape.idl", ["--out", os.path.join(d, "gen")], keep=d)
                self.assertEqual(0, rc, err)
                cls = "C" + name[1:]
                with open(os.path.join(d, cls + ".h"), "w") as f:
                    f.write(head)
                with open(os.path.join(d, cls + ".cpp"), "w") as f:
                    f.write(body)
                p = subprocess.run([CXX, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                    "-I", d, "-I", os.path.join(d, "gen"), "-I", os.path.join(SOURCE, "platform"),
                                    "-I", SOURCE, os.path.join(d, cls + ".cpp")], capture_output=True, text=True)
                self.assertEqual(0, p.returncode, p.stderr)


class InProcess(unittest.TestCase):
    """The other cases run the tool in this process: it answers there exactly what a run of
    its own answers, in exit code, messages, output and files."""

    def test_same_answers_as_a_run_of_its_own(self):
        buf = {"Buf.idl": HEAD + "[id(1)] HRESULT Put([in] LONG cb, [in, size_is(cb)] BYTE* data);\n};\n"}
        refused = {"Buf.idl": HEAD + "[id(1)] HRESULT M([in] LONG n, [in] BYTE* data);\n};\n"}
        cases = [
            ("written", buf, "Buf.idl", None),
            ("refused", refused, "Buf.idl", None),
            ("facade", {"Fwd.idl": TARGET + FACADE % "forwards(IInner)" + GOOD + "};\n"}, "Fwd.idl", None),
            ("template", Template.SOURCES, "Shape.idl", ["--template", "ISolid"]),
            ("unknown template", Template.SOURCES, "Shape.idl", ["--template", "INone"]),
            ("checked", buf, "Buf.idl", ["--check"]),
            ("check refused", refused, "Buf.idl", ["--check"]),
            ("usage", buf, "Buf.idl", ["--template"]),
            ("missing file", {}, "None.idl", None),
        ]
        for what, sources, main, args in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                alone = generate(sources, main, args, keep=d, in_process=False)
                shutil.rmtree(os.path.join(d, "gen"), ignore_errors=True)
                inside = generate(sources, main, args, keep=d)
                self.assertEqual(alone, inside)

    def test_usage_without_arguments(self):
        self.assertEqual(run_tool([], in_process=False), run_tool([]))


def shard(suite, total, index):
    """Every total-th test of suite from the index-th, in their order."""
    def flat(s):
        for t in s:
            yield from flat(t) if isinstance(t, unittest.TestSuite) else (t,)
    return unittest.TestSuite(t for i, t in enumerate(flat(suite)) if i % total == index)


if __name__ == "__main__":
    # QV_TEST_SHARDS and QV_TEST_SHARD_INDEX: run one part of the tests, so
    # that the parts run side by side.
    total = int(os.environ.get("QV_TEST_SHARDS", "1"))
    if total > 1:
        part = shard(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]), total,
                     int(os.environ["QV_TEST_SHARD_INDEX"]))
        sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(part).wasSuccessful() else 1)
    unittest.main()
