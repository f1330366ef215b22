#!/usr/bin/env python3
"""The declaration generator on byte buffers: what it writes for them and
the declarations it refuses, each with a message naming the parameter."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../tools/qvidl/qvidl.py")

HEAD = "[uuid(11111111-2222-3333-4444-555555555555), dual]\ninterface IBuf : IDispatch {\n"


def run(members):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "Buf.idl")
        with open(path, "w") as f:
            f.write(HEAD + members + "\n};\n")
        out = os.path.join(d, "gen")
        p = subprocess.run([sys.executable, TOOL, "--out", out, path], capture_output=True, text=True)
        files = {}
        if p.returncode == 0:
            for n in os.listdir(out):
                with open(os.path.join(out, n)) as f:
                    files[n] = f.read()
        return p.returncode, p.stderr, files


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


if __name__ == "__main__":
    unittest.main()
