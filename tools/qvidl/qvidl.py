#!/usr/bin/env python3
"""Interface declarations to C++.

A declaration file (.idl) states each interface once: its IID, base, slot
order and members with their DISPIDs, kinds, parameter types, directions and
defaults. From it this generator writes
  <stem>.h          the interface structs with their IIDs, enums, GUID
                    constants, DISPID constants and QV_DECL_<I> (the
                    overrides an implementing class declares in one line);
  <stem>_tables.cpp the static member tables that serve IDispatch, type
                    information and cross-process calls, with one generated
                    call thunk per member;
  <stem>_proxy.cpp  the proxy class and the stub of each interface (every
                    member, restricted ones too) for calls between processes.
Output is written only when it changed, so a touched declaration rebuilds
only what uses it.

  qvidl.py --out DIR [-I DIR]... FILE.idl     generate one file
  qvidl.py --check FILE.idl...                check a whole tree's declarations
  qvidl.py --template NAME FILE.idl...        print a class head and stub bodies
                                              implementing interface NAME, and the
                                              manifest of the file's coclasses

Grammar (a small subset of MIDL):
  import "other.idl";
  %{C++ ... %}                                   copied into the header
  [uuid(G)] library Name;   -> LIBID_Name          (also appid, coclass -> APPID_, CLSID_)
  [uuid(G), progid("RADIZ.X.1"), viprogid("RADIZ.X"), helpstring("Text")] coclass X;
                            -> also PROGID_X, VIPROGID_X (char16_t[]): the ProgIDs the
                               manifest registers, written only here; either may be left out.
                               No two coclasses of a tree share a ProgID (case ignored).
                               QV_CLASS_X: the class's identity in its manifest row,
                               {QV_CLASS_X, .threading = ..., .create = ...}: CLSID, ProgIDs
                               and the registered description, the helpstring or "X Class".
  enum Name { A = 0, B, C = 7 };  enum Name : LONG { ... } fixes the type
  [uuid(G), local] interface I : Base { members };
  member:  [id(N), propget|propput|propputref, restricted, exactargs, name("x")]
               HRESULT Name([in|out|retval|optional|defaultvalue(V)] Type name, ...);
           members Other;    the same members (ids, names, signatures) as Other
  byte buffers: [in, size_is(n)] BYTE* p             n bytes the callee reads
                [out, size_is(n), length_is(*m)] BYTE* p
                                                     n bytes the callee may fill, of
                                                     which m are meant (all n without
                                                     length_is)
           n names an [in] integer parameter (or *n an [in, out] one), m an [in] one
           (or *m an [out] one). Only the meant bytes cross between processes, and
           the receiving side refuses a length larger than the buffer. By name a
           buffer is a SAFEARRAY of VT_UI1: an [in] one passed as the array (or a
           VARIANT holding it), an [out] one received in a by-reference argument.
  // comment lines directly above an interface or a member reach the header.

Facades, whose members pass each call on to the same slot of another interface:
  [uuid(G), dual, forwards(T), byhand(M, ...), omits(N, ...), ifnull(CODE)] interface I : IDispatch { ... };
  [forwards(T), ...] interface I;               I declared in an imported file
           I's members pair with T's in slot order: same names and kinds, same
           parameter types and directions (DISPIDs, parameter names and defaults
           are I's own). byhand: I's members (by name) written by hand, whose
           slots are not compared and which may go on past T's last; omits: T's
           members I does not have; ifnull: what a call answers when the target
           is null. The header gets
           QV_FORWARD_I(_to), the overrides with bodies calling _to, and
           QV_FORWARD_I_GUARDED(_to, _errors), each call inside qv::Guard.
  [id(N), exceptioninfo] HRESULT M(..., [out] BSTR* ExceptionInfo);
  [uuid(G), exceptioninfo] interface I ...      every member with that parameter
           the member's failure text goes to its ExceptionInfo out-parameter as
           well as the error object: QV_FORWARD_I_GUARDED calls
           qv::Guard(_errors, ExceptionInfo, ...) for it.
  [uuid(G), local, nodispatch] interface I : IDispatch { ... };
           no member table: QV_DECL_I ends with QV_NODISPATCH (com/dispatch.h),
           an IDispatch refusing every call with the DISP_E_ codes of an object
           without names (kNoMembers), or E_NOTIMPL with nodispatch(notimpl).
  [uuid(G), local, dual] interface I : IDispatch { ... };
           no proxy, but a member table over the members not marked restricted,
           which must have automation types; restricted ones (a record by value,
           say) are reached through their slots only.
"""
import os
import re
import sys

GUID_RE = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")

# Automation types: C++ type -> (VARTYPE, VARIANT field)
SCALARS = {
    "BSTR": ("VT_BSTR", "bstrVal"),
    "LONG": ("VT_I4", "lVal"),
    "ULONG": ("VT_UI4", "ulVal"),
    "SHORT": ("VT_I2", "iVal"),
    "USHORT": ("VT_UI2", "uiVal"),
    "VARIANT_BOOL": ("VT_BOOL", "boolVal"),
    "DOUBLE": ("VT_R8", "dblVal"),
    "DATE": ("VT_DATE", "date"),
    "FLOAT": ("VT_R4", "fltVal"),
    "BYTE": ("VT_UI1", "bVal"),
    "LONGLONG": ("VT_I8", "llVal"),
    "ULONGLONG": ("VT_UI8", "ullVal"),
    "SAFEARRAY*": ("VT_ARRAY | VT_VARIANT", "parray"),
    "IUnknown*": ("VT_UNKNOWN", "punkVal"),
    "IDispatch*": ("VT_DISPATCH", "pdispVal"),
}
# A coclass's ProgIDs and the prefix of their constants.
PROGID_ATTRS = ("progid", "viprogid")
BUILTIN_ITFS = {"IUnknown": (None, 3), "IDispatch": ("IUnknown", 7)}
# Types a byte buffer's size_is / length_is may name.
INTEGERS = {"LONG", "ULONG", "SHORT", "USHORT"}
BYTES = ("bytes", "VT_ARRAY | VT_UI1", "parray", "BYTE", None)
# Interface identifiers (in by reference, out through a pointer): carried
# between processes, not through IDispatch.
GUID_TYPES = ("REFIID", "REFGUID", "REFCLSID", "IID", "GUID", "CLSID")


class IdlError(Exception):
    pass


class Param:
    def __init__(self, attrs, ctype, name):
        self.attrs, self.ctype, self.name = attrs, ctype, name


class Member:
    def __init__(self, attrs, name, params, line, comment=()):
        self.attrs, self.name, self.params, self.line = attrs, name, params, line
        self.comment = list(comment)
        self.kind = "propget" if "propget" in attrs else "propput" if "propput" in attrs else \
            "propputref" if "propputref" in attrs else "method"
        self.dispid = attrs.get("id")
        self.dispname = attrs.get("name", name)

    def cpp_name(self):
        return {"propget": "get_", "propput": "put_", "propputref": "putref_"}.get(self.kind, "") + self.name


class Interface:
    def __init__(self, name, base, attrs, file, line, comment=()):
        self.name, self.base, self.attrs, self.file, self.line = name, base, attrs, file, line
        self.comment = list(comment)
        self.members = []        # own members, in slot order
        self.copies = []         # names of interfaces whose members are repeated here
        self.uuid = attrs.get("uuid")
        self.local = "local" in attrs
        self.forwarder = None    # Forwarder, when declared [forwards(T)]


def name_list(value):
    return [] if value in (None, True) else [n for n in value.split(",") if n]


class Forwarder:
    """An interface whose members pass each call on to the same slot of
    another ([forwards(T)]), but for those written by hand (byhand(...));
    omits(...) names members of T the interface does not have, ifnull(CODE)
    what a call answers when the target pointer is null."""

    def __init__(self, name, attrs, file, line, comment=()):
        self.name, self.file, self.line, self.comment = name, file, line, list(comment)
        self.target = attrs.get("forwards")
        self.omits = name_list(attrs.get("omits"))
        self.byhand = name_list(attrs.get("byhand"))
        self.ifnull = attrs.get("ifnull")

    def where(self):
        return "%s:%d" % (self.file, self.line)


class Decls:
    def __init__(self, path):
        self.path = path
        self.items = []          # ("verbatim", text) | ("guid", kind, name, uuid, line, progids, helpstring)
        #                          | ("enum", name, body) | ("itf", Interface) | ("fwd", Forwarder) for an interface
        #                          declared elsewhere; progids: [("progid" | "viprogid", ProgID)] of a coclass,
        #                          helpstring: its description, or None
        self.imports = []
        self.interfaces = {}
        self.forwarders = []
        self.enums = set()


def strip_comments(text, notes=None):
    """The text without comments, line breaks kept; notes (when given) gets
    each line that holds only a // comment, by line number."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("%{", i):
            j = text.find("%}", i)
            if j < 0:
                raise IdlError("unterminated %{ block")
            out.append(text[i:j + 2])
            i = j + 2
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            if notes is not None and not text[text.rfind("\n", 0, i) + 1:i].strip():
                notes[text.count("\n", 0, i) + 1] = text[i:j].rstrip()
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i)
            if j < 0:
                raise IdlError("unterminated comment")
            out.append("\n" * text.count("\n", i, j))
            i = j + 2
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


TOKEN_RE = re.compile(r'\s*(%\{(?:C\+\+)?.*?%\}|"(?:[^"\\]|\\.)*"|[A-Za-z_][A-Za-z0-9_]*|-?0[xX][0-9A-Fa-f]+|-?[0-9]+|'
                      r'[0-9A-Fa-f]{8}-[0-9A-Fa-f-]+|\S)', re.S)


def tokenize(text):
    toks, pos, line = [], 0, 1
    while True:
        m = TOKEN_RE.match(text, pos)
        if not m or m.group(1) is None:
            break
        line += text.count("\n", pos, m.start(1))
        toks.append((m.group(1), line))
        line += m.group(1).count("\n")
        pos = m.end()
    return toks


class Parser:
    def __init__(self, decls, text):
        self.d = decls
        self.notes = {}
        self.toks = tokenize(strip_comments(text, self.notes))
        self.i = 0

    def comment_above(self, line):
        """The // lines directly above line, in order."""
        out = []
        while line - 1 in self.notes:
            line -= 1
            out.insert(0, self.notes[line])
        return out

    def err(self, msg):
        line = self.toks[min(self.i, len(self.toks) - 1)][1] if self.toks else 0
        raise IdlError("%s:%d: %s" % (self.d.path, line, msg))

    def err_at(self, line, msg):
        raise IdlError("%s:%d: %s" % (self.d.path, line, msg))

    def peek(self, k=0):
        return self.toks[self.i + k][0] if self.i + k < len(self.toks) else None

    def line(self):
        return self.toks[min(self.i, len(self.toks) - 1)][1]

    def next(self):
        t = self.peek()
        if t is None:
            self.err("unexpected end of file")
        self.i += 1
        return t

    def expect(self, t):
        got = self.next()
        if got != t:
            self.err("expected '%s', found '%s'" % (t, got))

    def ident(self):
        t = self.next()
        if not re.match(r"^[A-Za-z_]\w*$", t):
            self.err("expected a name, found '%s'" % t)
        return t

    def attrs(self):
        a = {}
        if self.peek() != "[":
            return a
        self.next()
        while True:
            key = self.ident()
            if self.peek() == "(":
                self.next()
                val = []
                while self.peek() != ")":
                    val.append(self.next())
                self.next()
                v = "".join(val)
                if key == "uuid":
                    if not GUID_RE.match(v):
                        self.err("malformed GUID '%s'" % v)
                    v = v.upper()
                elif key == "id":
                    try:
                        v = int(v, 0)
                    except ValueError:
                        self.err("malformed DISPID '%s'" % v)
                elif key in ("name", "defaultvalue") and v.startswith('"'):
                    v = v[1:-1]
                elif key in PROGID_ATTRS:
                    if not re.match(r'^"[A-Za-z0-9_.]+"$', v):
                        self.err("%s takes a quoted ProgID of letters, digits, '_' and '.', found '%s'" % (key, v))
                    v = v[1:-1]
                elif key == "helpstring":
                    if not re.match(r'^"[^"\\]*"$', v):
                        self.err("helpstring takes a quoted text, found '%s'" % v)
                    v = v[1:-1]
                a[key] = v
            else:
                a[key] = True
            t = self.next()
            if t == "]":
                return a
            if t != ",":
                self.err("expected ',' or ']' in attributes")

    def parse(self):
        while self.peek() is not None:
            t = self.peek()
            if t.startswith("%{"):
                self.next()
                body = t[2:-2]
                if body.startswith("C++"):
                    body = body[3:]
                self.d.items.append(("verbatim", body.strip("\n")))
                continue
            if t == "import":
                self.next()
                f = self.next()
                if not f.startswith('"'):
                    self.err("import takes a quoted file name")
                self.d.imports.append(f[1:-1])
                self.expect(";")
                continue
            line = self.line()
            a = self.attrs()
            kw = self.next()
            if kw != "coclass" and any(k in a for k in PROGID_ATTRS):
                self.err_at(line, "progid and viprogid are for coclasses")
            if kw != "coclass" and "helpstring" in a:
                self.err_at(line, "helpstring is for coclasses")
            if kw in ("library", "coclass", "appid"):
                name = self.ident()
                if "uuid" not in a:
                    self.err("%s %s has no uuid" % (kw, name))
                self.expect(";")
                prefix = {"library": "LIBID_", "coclass": "CLSID_", "appid": "APPID_"}[kw]
                self.d.items.append(("guid", kw, prefix + name, a["uuid"], line,
                                     [(k, a[k]) for k in PROGID_ATTRS if k in a], a.get("helpstring")))
            elif kw == "enum":
                name = self.ident()
                if self.peek() == ":":
                    self.next()
                    name += " : " + self.ident()
                self.expect("{")
                body = []
                while self.peek() != "}":
                    body.append(self.next())
                self.next()
                self.expect(";")
                self.d.enums.add(name.split(" ")[0])
                self.d.items.append(("enum", name, " ".join(body).replace(" ,", ",")))
            elif kw == "interface":
                name = self.ident()
                comment = self.comment_above(line)
                for k in ("omits", "byhand", "ifnull"):
                    if k in a and "forwards" not in a:
                        self.err_at(line, "%s of %s: only a [forwards(...)] interface has it" % (k, name))
                if a.get("forwards") is True:
                    self.err_at(line, "forwards of %s names the interface it forwards to: forwards(IOther)" % name)
                if self.peek() == ";":
                    # An interface declared in an imported file, forwarded here.
                    self.next()
                    if "forwards" not in a or "uuid" in a:
                        self.err_at(line, "interface %s; only says what an imported interface forwards to" % name)
                    fw = Forwarder(name, a, self.d.path, line, comment)
                    self.d.forwarders.append(fw)
                    self.d.items.append(("fwd", fw))
                    continue
                self.expect(":")
                base = self.ident()
                if "uuid" not in a:
                    self.err("interface %s has no uuid" % name)
                itf = Interface(name, base, a, self.d.path, line, comment)
                if "forwards" in a:
                    itf.forwarder = Forwarder(name, a, self.d.path, line)
                    self.d.forwarders.append(itf.forwarder)
                self.expect("{")
                while self.peek() != "}":
                    self.member(itf)
                self.next()
                self.expect(";")
                if name in self.d.interfaces:
                    self.err("interface %s declared twice" % name)
                self.d.interfaces[name] = itf
                self.d.items.append(("itf", itf))
            else:
                self.err("unknown declaration '%s'" % kw)

    def member(self, itf):
        if self.peek() == "members":
            self.next()
            itf.copies.append(self.ident())
            self.expect(";")
            return
        line = self.line()
        a = self.attrs()
        if self.next() != "HRESULT":
            self.err("members return HRESULT")
        name = self.ident()
        self.expect("(")
        params = []
        while self.peek() != ")":
            pa = self.attrs()
            words = []
            while self.peek() not in (",", ")"):
                words.append(self.next())
            if len(words) < 2:
                self.err("parameter needs a type and a name")
            pname = words[-1]
            ctype = "".join(w if w == "*" else (" " + w) for w in words[:-1]).strip()
            ctype = ctype.replace(" *", "*")
            params.append(Param(pa, ctype, pname))
            if self.peek() == ",":
                self.next()
        self.next()
        self.expect(";")
        itf.members.append(Member(a, name, params, line, self.comment_above(line)))


def find_import(name, search):
    for d in search:
        p = os.path.join(d, name)
        if os.path.exists(p):
            return os.path.abspath(p)
    raise IdlError("import \"%s\" not found" % name)


def load(path, search, cache):
    path = os.path.abspath(path)
    if path in cache:
        return cache[path]
    d = Decls(path)
    cache[path] = d
    with open(path, encoding="utf-8") as f:
        Parser(d, f.read()).parse()
    d.imported = [load(find_import(i, [os.path.dirname(path)] + search), search, cache) for i in d.imports]
    return d


class World:
    """Every interface and enum visible from one file (itself and its imports)."""

    def __init__(self, root):
        self.itfs, self.enums, self.files = {}, set(), []
        seen = set()

        def walk(d):
            if d.path in seen:
                return
            seen.add(d.path)
            for i in d.imported:
                walk(i)
            self.files.append(d)
            self.itfs.update(d.interfaces)
            self.enums |= d.enums
        walk(root)

    def itf(self, name, where):
        if name not in self.itfs:
            raise IdlError("%s: unknown interface %s" % (where, name))
        return self.itfs[name]

    def is_dispatch(self, name):
        while name not in BUILTIN_ITFS:
            name = self.itfs[name].base if name in self.itfs else "IUnknown"
        return name == "IDispatch"

    def all_members(self, itf):
        """Own members in slot order, copies of other interfaces expanded in place (before own members)."""
        out = []
        for c in itf.copies:
            out.extend(self.all_members(self.itf(c, "%s:%d" % (itf.file, itf.line))))
        out.extend(itf.members)
        return out

    def slot_base(self, itf):
        """Slots before the interface's own members."""
        base = itf.base
        if base in BUILTIN_ITFS:
            return BUILTIN_ITFS[base][1]
        b = self.itf(base, "%s:%d" % (itf.file, itf.line))
        return self.slot_base(b) + len(self.all_members(b))

    def chain(self, itf):
        """The interface and its declared bases, most derived first."""
        out = [itf]
        while out[-1].base not in BUILTIN_ITFS:
            out.append(self.itf(out[-1].base, out[-1].name))
        return out


def type_info(world, ctype, where):
    """(kind, vt, field, base type, iid name) for a parameter type."""
    t = ctype.strip()
    if t == "VARIANT":
        return ("variant", "VT_VARIANT", None, t, None)
    if t in SCALARS:
        vt, field = SCALARS[t]
        return ("scalar", vt, field, t, None)
    if t in world.enums:
        return ("enum", "VT_I4", "lVal", t, None)
    if t in GUID_TYPES:
        return ("guid", "VT_CLSID", None, "GUID", None)
    if t.endswith("*") and t[:-1] in world.itfs:
        n = t[:-1]
        disp = world.is_dispatch(n)
        return ("itf", "VT_DISPATCH" if disp else "VT_UNKNOWN", "pdispVal" if disp else "punkVal", n, n)
    raise IdlError("%s: type '%s' is not an automation type (mark the interface [local])" % (where, ctype))


def directions(world, p, where):
    """(is_in, is_out) of a parameter; without either, a pointer to an
    automation type is [out] and anything else [in]."""
    is_in, is_out = "in" in p.attrs, "out" in p.attrs
    if not is_in and not is_out:
        try:
            type_info(world, p.ctype, where)
            is_in = True
        except IdlError:
            is_out = True
    return is_in, is_out


def param_shape(world, p, where):
    """Direction flags and the type of the value behind the parameter."""
    a = p.attrs
    t = p.ctype
    is_in, is_out = "in" in a, "out" in a
    if "size_is" in a or "length_is" in a:
        if "size_is" not in a:
            raise IdlError("%s: length_is of %s needs size_is" % (where, p.name))
        if t != "BYTE*":
            raise IdlError("%s: size_is is for BYTE* buffers, not %s %s" % (where, t, p.name))
        if is_in == is_out:
            raise IdlError("%s: byte buffer %s is either [in] or [out]" % (where, p.name))
        if "length_is" in a and is_in:
            raise IdlError("%s: length_is is for [out] buffers (%s)" % (where, p.name))
        return is_in, is_out, BYTES
    is_in, is_out = directions(world, p, where)
    if is_out:
        if not t.endswith("*"):
            raise IdlError("%s: [out] parameter %s must be a pointer" % (where, p.name))
        t = t[:-1]
    return is_in, is_out, type_info(world, t, where)


def byte_refs(world, m, where):
    """{buffer index: (size index, length index or -1)} of a member's byte buffers."""
    out = {}
    index = {p.name: i for i, p in enumerate(m.params)}
    for i, p in enumerate(m.params):
        is_in, is_out, ti = param_shape(world, p, where)
        if ti[0] != "bytes":
            continue
        if i >= 32:
            raise IdlError("%s: byte buffer %s comes after the 32nd parameter" % (where, p.name))
        refs = []
        for attr in ("size_is", "length_is"):
            ref = p.attrs.get(attr)
            if ref is None:
                refs.append(-1)
                continue
            deref = ref.startswith("*")
            name = ref[1:] if deref else ref
            if name not in index:
                raise IdlError("%s: %s(%s) of %s names no parameter" % (where, attr, ref, p.name))
            q = m.params[index[name]]
            q_in, q_out = "in" in q.attrs, "out" in q.attrs
            base = q.ctype[:-1] if q.ctype.endswith("*") else q.ctype
            if base not in INTEGERS:
                raise IdlError("%s: %s(%s) of %s must name an integer" % (where, attr, ref, p.name))
            if deref != q_out or (deref and not q.ctype.endswith("*")):
                raise IdlError("%s: %s(%s) of %s: write *%s for a pointer, %s for a value" % (
                    where, attr, ref, p.name, name, name))
            if attr == "size_is" and not q_in:
                raise IdlError("%s: size_is(%s) of %s must name an [in] parameter" % (where, ref, p.name))
            refs.append(index[name])
        out[i] = tuple(refs)
    return out


def in_arg(tkind, slot, field, base):
    """An [in] argument read from its VARIANT slot."""
    if tkind == "variant":
        return slot
    if tkind == "enum":
        return "static_cast<%s>(%s.lVal)" % (base, slot)
    if tkind == "itf":
        return "static_cast<%s*>(%s.punkVal)" % (base, slot)
    return "%s.%s" % (slot, field)


def int_value(world, p, i):
    """The value of integer parameter i from its VARIANT slot a[i]."""
    base = p.ctype[:-1] if p.ctype.endswith("*") else p.ctype
    return "static_cast<LONGLONG>(a[%d].%s)" % (i, SCALARS[base][1])


def cpp_string(s):
    return 'u"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def check_interface(world, itf):
    where = "%s:%d" % (itf.file, itf.line)
    if itf.base not in BUILTIN_ITFS:
        world.itf(itf.base, where)
    seen = {}
    for it in reversed(world.chain(itf)):
        for m in world.all_members(it):
            if not has_table(world, it) or (it.local and "restricted" in m.attrs):
                continue
            mw = "%s:%d" % (it.file, m.line)
            if m.dispid is None:
                if world.is_dispatch(it.name):
                    raise IdlError("%s: %s.%s has no id" % (mw, it.name, m.name))
                continue
            prev = seen.get(m.dispid)
            if prev:
                pname, pkind, pit = prev
                if pname.lower() != m.dispname.lower() or pkind == m.kind or \
                        "method" in (pkind, m.kind):
                    raise IdlError("%s: DISPID %d of %s.%s already used by %s.%s" % (
                        mw, m.dispid, it.name, m.dispname, pit, pname))
            else:
                seen[m.dispid] = (m.dispname, m.kind, it.name)
            for p in m.params:
                param_shape(world, p, mw)
            byte_refs(world, m, mw)


def direction_text(d):
    return "[%s]" % ", ".join(n for n, on in (("in", d[0]), ("out", d[1])) if on)


def forward_pairs(world, fw):
    """(facade member, target member or None when written by hand) in slot
    order; refuses a facade whose members do not match its target's."""
    where = fw.where()
    facade, target = world.itf(fw.name, where), world.itf(fw.target, where)
    mine, theirs = world.all_members(facade), world.all_members(target)
    for n in fw.byhand:
        if not any(m.name == n for m in mine):
            raise IdlError("%s: byhand(%s): %s has no member %s" % (where, n, fw.name, n))
    for n in fw.omits:
        if not any(m.name == n for m in theirs):
            raise IdlError("%s: omits(%s): %s has no member %s" % (where, n, fw.target, n))
    theirs = [m for m in theirs if m.name not in fw.omits]
    # Members written by hand may go on past the end of the target's.
    forwarded = len(mine)
    while forwarded > len(theirs) and mine[forwarded - 1].name in fw.byhand:
        forwarded -= 1
    if forwarded != len(theirs):
        raise IdlError("%s: %s has %d members to forward, %s %d (name the others in byhand(...) or omits(...))" % (
            where, fw.name, forwarded, fw.target, len(theirs)))
    slot0 = world.slot_base(facade)
    pairs = []
    for idx, m in enumerate(mine):
        if m.name in fw.byhand:
            pairs.append((m, None))
            continue
        t = theirs[idx]
        mw = "%s:%d" % (facade.file, m.line)
        if m.cpp_name() != t.cpp_name():
            raise IdlError("%s: slot %d: %s.%s and %s.%s differ in name or kind" % (
                mw, slot0 + idx, fw.name, m.cpp_name(), fw.target, t.cpp_name()))
        if len(m.params) != len(t.params):
            raise IdlError("%s: %s.%s takes %d parameters, %s.%s %d" % (
                mw, fw.name, m.cpp_name(), len(m.params), fw.target, t.cpp_name(), len(t.params)))
        for i, (p, q) in enumerate(zip(m.params, t.params)):
            if p.ctype != q.ctype:
                raise IdlError("%s: %s.%s parameter %d (%s) is %s, in %s it is %s" % (
                    mw, fw.name, m.cpp_name(), i + 1, p.name, p.ctype, fw.target, q.ctype))
            dp, dq = directions(world, p, mw), directions(world, q, mw)
            if dp != dq:
                raise IdlError("%s: %s.%s parameter %d (%s) is %s, in %s it is %s" % (
                    mw, fw.name, m.cpp_name(), i + 1, p.name, direction_text(dp), fw.target, direction_text(dq)))
        pairs.append((m, t))
    return pairs


def exceptioninfo_param(itf, m):
    """The name of m's [out] BSTR* ExceptionInfo parameter when m (or its
    interface) is marked [exceptioninfo], else None; refuses a marked member
    without one."""
    if "exceptioninfo" not in m.attrs and "exceptioninfo" not in itf.attrs:
        return None
    for p in m.params:
        if p.name.lower() == "exceptioninfo" and p.ctype == "BSTR*" and "out" in p.attrs and "in" not in p.attrs:
            return p.name
    if "exceptioninfo" in m.attrs:
        raise IdlError("%s:%d: exceptioninfo of %s.%s: it has no [out] BSTR* ExceptionInfo parameter" % (
            itf.file, m.line, itf.name, m.name))
    return None


def check_exceptioninfo(itf):
    """An [exceptioninfo] interface has at least one member it applies to."""
    found = [m for m in itf.members if exceptioninfo_param(itf, m)]
    if "exceptioninfo" in itf.attrs and not found:
        raise IdlError("%s:%d: exceptioninfo of %s: no member has an [out] BSTR* ExceptionInfo parameter" % (
            itf.file, itf.line, itf.name))


def guarded_call(itf, m, call):
    """The body of a guarded forwarder: the failure text also to ExceptionInfo where declared."""
    info = exceptioninfo_param(itf, m)
    if info:
        return "qv::Guard(_errors, %s, [&] { return %s; })" % (info, call)
    return "qv::Guard(_errors, [&] { return %s; })" % call


def cpp_signature(m):
    return ", ".join("%s %s" % (p.ctype, p.name) for p in m.params)


def nodispatch_refusal(world, itf):
    """The qv::disp refusal a [nodispatch] interface's implementers answer IDispatch with, or None."""
    v = itf.attrs.get("nodispatch")
    if v is None:
        return None
    where = "%s:%d" % (itf.file, itf.line)
    if not world.is_dispatch(itf.name) or not itf.local:
        raise IdlError("%s: nodispatch is for [local] interfaces that extend IDispatch (%s)" % (where, itf.name))
    refusals = {True: "qv::disp::kNoMembers", "notimpl": "qv::disp::kNotImplemented"}
    if v not in refusals:
        raise IdlError("%s: nodispatch(%s): write nodispatch or nodispatch(notimpl)" % (where, v))
    return refusals[v]


def has_table(world, itf):
    """Whether the interface gets a member table: every automation interface, and a
    [local, dual] one extending IDispatch over its members not marked restricted."""
    if not itf.local:
        return True
    if "dual" not in itf.attrs:
        return False
    where = "%s:%d" % (itf.file, itf.line)
    if "nodispatch" in itf.attrs or itf.base != "IDispatch":
        raise IdlError("%s: local, dual is for interfaces that extend IDispatch, without nodispatch (%s)" % (where, itf.name))
    return True


def decl_lines(world, itf):
    """What QV_DECL_<I> opens and closes with: the base's overrides, the refusing IDispatch."""
    head = ["QV_DECL_%s" % itf.base] if itf.base not in BUILTIN_ITFS else []
    refusal = nodispatch_refusal(world, itf)
    return head, ["QV_NODISPATCH(%s)" % refusal] if refusal else []


def gen_forwards(world, fw):
    """QV_FORWARD_<I>(_to) and QV_FORWARD_<I>_GUARDED(_to, _errors)."""
    facade = world.itf(fw.name, fw.where())
    head, tail = decl_lines(world, facade)
    plain, guarded = list(head), list(head)
    for m, t in forward_pairs(world, fw):
        sig = "HRESULT %s(%s) override" % (m.cpp_name(), cpp_signature(m))
        if t is None:
            plain.append(sig + ";")
            guarded.append(sig + ";")
            continue
        call = "(_to)->%s(%s)" % (t.cpp_name(), ", ".join(p.name for p in m.params))
        if fw.ifnull:
            call = "(_to) ? %s : %s" % (call, fw.ifnull)
        plain.append("%s { return %s; }" % (sig, call))
        guarded.append("%s { return %s; }" % (sig, guarded_call(facade, m, call)))
    plain += tail
    guarded += tail
    out = list(fw.comment)
    out.append("// The overrides of a class that implements %s by passing each call on to the same" % fw.name)
    out.append("// member of the %s at _to%s." % (fw.target, " (a null _to answers %s)" % fw.ifnull if fw.ifnull else ""))
    if fw.byhand:
        out.append("// Written by hand, so only declared: %s." % ", ".join(fw.byhand))
    out.append("// QV_FORWARD_%s_GUARDED runs each call inside qv::Guard(_errors, ...)." % fw.name)
    out.append("#define QV_FORWARD_%s(_to) \\\n    %s" % (fw.name, " \\\n    ".join(plain)))
    out.append("#define QV_FORWARD_%s_GUARDED(_to, _errors) \\\n    %s" % (fw.name, " \\\n    ".join(guarded)))
    return out


def class_identity(item):
    """QV_CLASS_<Name>: the designators of a manifest row that the declaration fixes."""
    name = item[2][len("CLSID_"):]
    ids = dict(item[5])
    fields = ["&" + item[2]] + ["%s_%s" % (k.upper(), name) if k in ids else "nullptr" for k in PROGID_ATTRS]
    fields.append(cpp_string(item[6] if item[6] is not None else name + " Class"))
    return ["// %s's identity in its manifest row: {QV_CLASS_%s, .threading = ..., .create = ...}." % (name, name),
            "#define QV_CLASS_%s .clsid = %s, .progId = %s, .viProgId = %s, .description = %s" % ((name,) + tuple(fields))]


def gen_header(d, world):
    out = ["// Generated from %s; edit the declaration, not this file." % os.path.basename(d.path), "#pragma once",
           '#include "com/dispatch.h"']
    for i in d.imported:
        out.append('#include "%s.h"' % os.path.splitext(os.path.basename(i.path))[0])
    fwd = [it.name for k, *rest in d.items if k == "itf" for it in rest]
    if fwd:
        out.append("")
        out.extend("struct %s;" % n for n in fwd)
    for item in d.items:
        kind = item[0]
        out.append("")
        if kind == "verbatim":
            out.append(item[1])
        elif kind == "guid":
            if item[1] == "coclass":
                out.extend(class_identity(item))
            out.append('QV_DEFINE_GUID(%s, "%s");' % (item[2], item[3]))
            for attr, progid in item[5]:
                out.append('inline constexpr char16_t %s_%s[] = u"%s";' % (attr.upper(), item[2][len("CLSID_"):], progid))
        elif kind == "enum":
            out.append("enum %s { %s };" % (item[1], item[2]))
        elif kind == "fwd":
            out.extend(gen_forwards(world, item[1]))
        elif kind == "itf":
            itf = item[1]
            members = world.all_members(itf)
            out.extend(itf.comment)
            out.append("struct %s : %s {" % (itf.name, itf.base))
            for m in members:
                out.extend("    " + c for c in m.comment)
                out.append("    virtual HRESULT %s(%s) = 0;" % (m.cpp_name(), cpp_signature(m)))
            out.append("};")
            out.append('QV_DEFINE_IID(%s, "%s");' % (itf.name, itf.uuid))
            if itf.base not in BUILTIN_ITFS:
                out.append("QV_INTERFACE_BASE(%s, %s);" % (itf.name, itf.base))
            if has_table(world, itf):
                out.append("QV_DECLARE_DISPATCH(%s);" % itf.name)
                done = set()
                for m in members:
                    if m.dispid is not None and m.dispname not in done:
                        done.add(m.dispname)
                        out.append("inline constexpr DISPID DISPID_%s_%s = %d;" % (itf.name, m.dispname, m.dispid))
            head, tail = decl_lines(world, itf)
            decl = head + ["HRESULT %s(%s) override;" % (m.cpp_name(), cpp_signature(m)) for m in members] + tail
            out.append("// The overrides of a class that implements %s." % itf.name)
            out.append("#define QV_DECL_%s \\\n    %s" % (itf.name, " \\\n    ".join(decl)))
            if itf.forwarder:
                out.extend(gen_forwards(world, itf.forwarder))
    return "\n".join(out) + "\n"


KIND_C = {"method": "qv::disp::Method", "propget": "qv::disp::Get", "propput": "qv::disp::Put", "propputref": "qv::disp::PutRef"}


def gen_tables(d, world):
    stem = os.path.splitext(os.path.basename(d.path))[0]
    out = ["// Generated from %s; edit the declaration, not this file." % os.path.basename(d.path),
           '#include "%s.h"' % stem, "", "namespace {", "using qv::disp::Param;", "using qv::disp::Member;"]
    defs = []
    for k, *rest in d.items:
        if k != "itf":
            continue
        itf = rest[0]
        if not has_table(world, itf):
            continue
        members = world.all_members(itf)
        slot0 = world.slot_base(itf)
        rows = []
        for idx, m in enumerate(members):
            if "restricted" in m.attrs or m.dispid is None:
                continue
            where = "%s:%d" % (itf.file, m.line)
            tag = "%s_%d" % (itf.name, idx)
            pre, args, post, prows = [], [], [], []
            shapes = [param_shape(world, p, where) for p in m.params]
            # The last pure [out] of a method or property get is its return value.
            # Undeclared as such, callers may also pass it as a by-reference argument.
            ret = -1
            if m.kind in ("method", "propget") and shapes and shapes[-1][1] and not shapes[-1][0]:
                ret = len(shapes) - 1
            implied = ret >= 0 and "retval" not in m.params[ret].attrs
            # A failure's text in an [out] ExceptionInfo also reaches the error object.
            info = next((i for i, p in enumerate(m.params) if p.name.lower() == "exceptioninfo" and
                         p.ctype == "BSTR*" and shapes[i][1] and not shapes[i][0]), -1)
            bufs = byte_refs(world, m, where)
            for i, (p, (is_in, is_out, ti)) in enumerate(zip(m.params, shapes)):
                tkind, vt, field, base, iid = ti
                if tkind == "guid":
                    raise IdlError("%s: %s: an IID travels only in IUnknown-based interfaces" % (where, p.name))
                flags = []
                if is_in:
                    flags.append("PARAMFLAG_FIN")
                if is_out:
                    flags.append("PARAMFLAG_FOUT")
                if i == ret:
                    flags.append("PARAMFLAG_FRETVAL")
                dflt = "nullptr"
                if "optional" in p.attrs or "defaultvalue" in p.attrs:
                    flags.append("PARAMFLAG_FOPT")
                if "defaultvalue" in p.attrs:
                    flags.append("PARAMFLAG_FHASDEFAULT")
                    dflt = cpp_string(str(p.attrs["defaultvalue"]))
                iidref = "&QV_IID_OF(%s)" % iid if (iid and is_in and not is_out) else "nullptr"
                prows.append("{%s, %s, %s, %s, %s}" % (cpp_string(p.name), vt, " | ".join(flags), dflt, iidref))
                slot = "a[%d]" % i
                if tkind == "bytes":
                    size, length = bufs[i]
                    fn = "InBytes" if is_in else "OutBytes"
                    pre.append("BYTE* t%d = nullptr;" % i)
                    pre.append("if (HRESULT e = qv::disp::%s(%s, %s, &t%d); FAILED(e)) return e;" % (
                        fn, slot, int_value(world, m.params[size], size), i))
                    args.append("t%d" % i)
                    if length >= 0:
                        post.append("if (SUCCEEDED(hr)) qv::disp::TrimBytes(%s, %s);" % (
                            slot, int_value(world, m.params[length], length)))
                elif not is_out:
                    args.append(in_arg(tkind, slot, field, base))
                else:
                    if tkind == "variant":
                        args.append("&" + slot)
                    elif tkind == "scalar":
                        args.append("&%s.%s" % (slot, field))
                    elif tkind == "enum":
                        pre.append("%s t%d = static_cast<%s>(%s.lVal);" % (base, i, base, slot) if is_in else "%s t%d{};" % (base, i))
                        args.append("&t%d" % i)
                        post.append("%s.lVal = t%d;" % (slot, i))
                    else:  # interface
                        pre.append("%s* t%d = %s;" % (base, i, "static_cast<%s*>(%s.punkVal)" % (base, slot) if is_in else "nullptr"))
                        args.append("&t%d" % i)
                        post.append("%s.%s = t%d;" % (slot, field, i))
            a_used = "VARIANT* a" if m.params else "VARIANT*"
            call = "static_cast<%s*>(p)->%s(%s)" % (itf.name, m.cpp_name(), ", ".join(args))
            if pre or post:
                body = pre + ["HRESULT hr = %s;" % call] + post + ["return hr;"]
            else:
                body = ["return %s;" % call]
            out.append("HRESULT call_%s(void* p, %s) {" % (tag, a_used))
            out.extend("    " + b for b in body)
            out.append("}")
            if prows:
                out.append("constexpr Param params_%s[] = {%s};" % (tag, ", ".join(prows)))
            rows.append("{%s, %d, %s, %s, &call_%s, %d, %s, %s, %d}" % (
                cpp_string(m.dispname), m.dispid, KIND_C[m.kind],
                "{params_%s, %d}" % (tag, len(prows)) if prows else "{}", tag, slot0 + idx,
                "true" if "exactargs" in m.attrs else "false", "true" if implied else "false", info))
        out.append("constexpr Member members_%s[] = {%s};" % (itf.name, ",\n    ".join(rows)) if rows else
                   "constexpr std::span<const Member> members_%s;" % itf.name)
        base = "nullptr" if itf.base in BUILTIN_ITFS else "&qv::disp::table_of<%s>" % itf.base
        defs.append("template <> const qv::disp::InterfaceDesc& qv::disp::table_of<%s>() {\n"
                    "    static constexpr qv::disp::InterfaceDesc d{%s, QV_IID_OF(%s), %s, members_%s};\n"
                    "    return d;\n}" % (itf.name, cpp_string(itf.name), itf.name, base, itf.name))
    out.append("}  // namespace")
    out.append("")
    out.extend(defs)
    return "\n".join(out) + "\n"


def proxy_arg(world, p, where, refs=None):
    """(Arg initializer, stub argument expression pieces) for one parameter."""
    is_in, is_out, ti = param_shape(world, p, where)
    tkind, vt, field, base, iid = ti
    if tkind == "bytes":
        size, length = refs or (-1, -1)
        d = "qv::rpc::kIn" if is_in else "qv::rpc::kOut"
        return is_in, is_out, ti, "{VT_UI1, %s | qv::rpc::kBytes, nullptr, %d, %d}" % (d, size, length)
    if base == "IUnknown*":
        iidref = "&IID_IUnknown"
    elif base == "IDispatch*":
        iidref = "&IID_IDispatch"
    elif tkind == "itf":
        iidref = "&QV_IID_OF(%s)" % iid
    else:
        iidref = "nullptr"
    dirs = " | ".join(d for d, on in (("qv::rpc::kIn", is_in), ("qv::rpc::kOut", is_out)) if on)
    return is_in, is_out, ti, "{%s, %s, %s}" % (vt, dirs, iidref)


def stub_body(world, itf_name, m, where):
    pre, args, post = [], [], []
    for i, p in enumerate(m.params):
        is_in, is_out, ti, _ = proxy_arg(world, p, where)
        tkind, vt, field, base, iid = ti
        slot = "a[%d]" % i
        nulled = "(n & (1u << %d)) ? nullptr : " % i if i < 32 else ""
        if tkind == "bytes":
            args.append("qv::rpc::BytesOf(%s)" % slot)
        elif not is_out:
            if tkind == "guid":  # 16 bytes in a BSTR, checked by the stub
                pre.append("GUID t%d; std::memcpy(&t%d, %s.bstrVal, sizeof t%d);" % (i, i, slot, i))
                args.append("t%d" % i)
            else:
                args.append(in_arg(tkind, slot, field, base))
        elif tkind == "guid":
            pre.append("GUID t%d{};" % i)
            args.append(nulled + "&t%d" % i)
            post.append("%s.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(&t%d), sizeof t%d);" % (slot, i, i))
        elif tkind == "variant":
            args.append(nulled + "&" + slot)
        elif tkind == "scalar":
            args.append(nulled + "&%s.%s" % (slot, field))
        elif tkind == "enum":
            pre.append("%s t%d = %s;" % (base, i, "static_cast<%s>(%s.lVal)" % (base, slot) if is_in else "%s{}" % base))
            args.append(nulled + "&t%d" % i)
            post.append("%s.lVal = t%d;" % (slot, i))
        else:
            pre.append("%s* t%d = %s;" % (base, i, "static_cast<%s*>(%s.punkVal)" % (base, slot) if is_in else "nullptr"))
            args.append(nulled + "&t%d" % i)
            post.append("%s.%s = t%d;" % (slot, field, i))
    call = "static_cast<%s*>(p)->%s(%s)" % (itf_name, m.cpp_name(), ", ".join(args))
    if pre or post:
        return pre + ["HRESULT hr = %s;" % call] + post + ["return hr;"]
    return ["return %s;" % call]


def gen_proxy(d, world):
    stem = os.path.splitext(os.path.basename(d.path))[0]
    out = ["// Generated from %s; edit the declaration, not this file." % os.path.basename(d.path),
           '#include "%s.h"' % stem, '#include "com/rpc/proxy.h"', "", "namespace {"]
    for k, *rest in d.items:
        if k != "itf" or rest[0].local:
            continue
        itf = rest[0]
        chain = list(reversed(world.chain(itf)))
        if any(it.local for it in chain):
            continue
        members = []  # (slot, member, where)
        for it in chain:
            slot0 = world.slot_base(it)
            for idx, m in enumerate(world.all_members(it)):
                members.append((slot0 + idx, m, "%s:%d" % (it.file, m.line)))
        n = itf.name
        rows, meths = [], []
        for j, (slot, m, where) in enumerate(members):
            bufs = byte_refs(world, m, where)
            argrows = [proxy_arg(world, p, where, bufs.get(i))[3] for i, p in enumerate(m.params)]
            tag = "%s_%d" % (n, j)
            if argrows:
                out.append("constexpr qv::rpc::Arg args_%s[] = {%s};" % (tag, ", ".join(argrows)))
            out.append("HRESULT stub_%s(void* p, VARIANT* %s, uint32_t %s) {" % (
                tag, "a" if m.params else "", "n" if any(proxy_arg(world, p, where)[1] for p in m.params) else ""))
            out.extend("    " + b for b in stub_body(world, n, m, where))
            out.append("}")
            rows.append("{%d, %d, %s, &stub_%s}" % (slot, len(m.params), "args_" + tag if argrows else "nullptr", tag))
            sig = cpp_signature(m)
            argv = []
            for i, p in enumerate(m.params):
                is_in, is_out, ti, _ = proxy_arg(world, p, where, bufs.get(i))
                if i in bufs:
                    argv.append("static_cast<void*>(%s)" % p.name)
                elif ti[0] == "guid" and not is_out:
                    argv.append("const_cast<GUID*>(&%s)" % p.name)
                else:
                    argv.append("&" + p.name if not is_out else p.name)
            if argv:
                body = "void* rpcArgs_[] = {%s}; return RpcCall(methods_%s[%d], rpcArgs_);" % (", ".join(argv), n, j)
            else:
                body = "return RpcCall(methods_%s[%d], nullptr);" % (n, j)
            meths.append("    HRESULT %s(%s) override { %s }" % (m.cpp_name(), sig, body))
        first = members[0][0] if members else world.slot_base(chain[0])
        out.append("constexpr qv::rpc::Method methods_%s[] = {%s};" % (n, ",\n    ".join(rows)) if rows else
                   "constexpr qv::rpc::Method* methods_%s = nullptr;" % n)
        base = "DispatchProxy" if world.is_dispatch(n) else "UnknownProxy"
        out.append("class %s_Proxy final : public qv::rpc::%s<%s> {" % (n, base, n))
        out.append("public:")
        out.append("    using qv::rpc::%s<%s>::%s;" % (base, n, base))
        out.extend(meths)
        out.append("};")
        out.append("qv::rpc::ProxyCore* make_%s(qv::rpc::ProxyManager* m) { return new %s_Proxy(m); }" % (n, n))
        out.append("const qv::rpc::InterfaceInfo info_%s{&QV_IID_OF(%s), %s, methods_%s, %d, %d, %s, &make_%s};" % (
            n, n, cpp_string(n), n, len(rows), first, "true" if world.is_dispatch(n) else "false", n))
        out.append("const qv::rpc::Registration reg_%s(info_%s);" % (n, n))
    out.append("}  // namespace")
    return "\n".join(out) + "\n"


def gen_template(world, name, d):
    """A class head and stub bodies implementing interface name, and the manifest of the
    coclasses d declares: where a new class starts."""
    itf = world.itf(name, "--template")
    cls = "C" + (name[1:] if name.startswith("I") and len(name) > 1 else name)
    stem = os.path.splitext(os.path.basename(itf.file))[0]
    scripted = world.is_dispatch(name) and has_table(world, itf)
    bases = "%s, qv::DispatchImpl<%s, %s>" % (cls, cls, name) if scripted else "%s, %s" % (cls, name)
    out = ["// ---- %s.h" % cls,
           "// What the class is, its ProgID, and how it is safe for several threads.",
           "#pragma once",
           '#include "%s.h"' % stem,
           "",
           "class %s final : public qv::ComObject<%s> {" % (cls, bases),
           "public:",
           "    QV_DECL_%s" % name,
           "",
           "private:",
           "    ~%s() override = default;  // only Release deletes: a public destructor does not compile" % cls,
           "};",
           "",
           "// ---- %s.cpp" % cls,
           '#include "%s.h"' % cls,
           '#include "common/ComGuard.h"',
           "",
           "namespace {",
           "const qv::ErrorSource kErrors{u\"RADIZ.%s\", &IID_%s, 1, {}};" % (cls[1:], name),
           "}  // namespace"]
    for it in reversed(world.chain(itf)):
        for m in world.all_members(it):
            out.append("")
            out.append("HRESULT %s::%s(%s) {" % (cls, m.cpp_name(), ", ".join("%s /*%s*/" % (p.ctype, p.name) for p in m.params)))
            out.append("    return qv::Guard(kErrors, [&] { return E_NOTIMPL; });")
            out.append("}")
    coclasses = [item[2][len("CLSID_"):] for item in d.items if item[0] == "guid" and item[1] == "coclass"]
    if coclasses:
        module = coclasses[0]
        out += ["", "// ---- %sModule.cpp" % module, '#include "%s.h"' % cls, '#include "common/Component.h"', "",
                "namespace {", "const qv::ClassEntry kClasses[] = {"]
        out += ["    {QV_CLASS_%s, .threading = qv::Threading::Both, .create = &%s::CreateInstance}," % (c, cls)
                for c in coclasses]
        out += ["};", "}  // namespace", "", 'QV_MODULE(.name = u"qvli%s", .classes = kClasses)' % module]
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def check_file(d):
    """One file's own rules; its World."""
    w = World(d)
    for itf in d.interfaces.values():
        nodispatch_refusal(w, itf)
        check_interface(w, itf)
        check_exceptioninfo(itf)
    for fw in d.forwarders:
        forward_pairs(w, fw)
    return w


def check_all(files, search):
    """IIDs, CLSIDs, LIBIDs, APPIDs and ProgIDs unique across the tree; each file's own rules."""
    cache, owner, progids = {}, {}, {}
    for f in files:
        d = load(f, search, cache)
        check_file(d)
    for d in cache.values():
        entries = [(it.uuid, "IID_" + it.name, "%s:%d" % (d.path, it.line)) for it in d.interfaces.values()]
        entries += [(item[3], item[2], "%s:%d" % (d.path, item[4])) for item in d.items if item[0] == "guid"]
        for uuid, name, where in entries:
            prev = owner.get(uuid)
            if prev and prev[0] != name:
                raise IdlError("%s: GUID %s of %s already belongs to %s (%s)" % (where, uuid, name, prev[0], prev[1]))
            owner.setdefault(uuid, (name, where))
        # The registry ignores case, and a version-independent ProgID is a key beside the others.
        for _, _, name, _, line, ids, _ in (item for item in d.items if item[0] == "guid"):
            for _, progid in ids:
                where = "%s:%d" % (d.path, line)
                prev = progids.get(progid.lower())
                if prev and prev[0] != name:
                    raise IdlError("%s: ProgID %s of %s already belongs to %s (%s)" % (where, progid, name, prev[0], prev[1]))
                progids.setdefault(progid.lower(), (name, where))
    names = {}
    for uuid, (name, where) in owner.items():
        if name in names and names[name] != uuid:
            raise IdlError("%s: %s has two GUIDs" % (where, name))
        names[name] = uuid


def main(argv):
    out_dir, search, files, check, dep, template = None, [], [], False, None, None
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--out":
            out_dir = argv[i + 1]; i += 1
        elif a == "--template":
            template = argv[i + 1]; i += 1
        elif a == "-I":
            search.append(argv[i + 1]); i += 1
        elif a == "--depfile":
            dep = argv[i + 1]; i += 1
        elif a == "--check":
            check = True
        else:
            files.append(a)
        i += 1
    try:
        if check:
            check_all(files, search)
            return 0
        if template and files:
            cache = {}
            for f in files:
                d = load(f, search, cache)
                w = check_file(d)
                if template in w.itfs:
                    sys.stdout.write(gen_template(w, template, d))
                    return 0
            raise IdlError("--template: no interface %s in %s" % (template, " ".join(files)))
        if not out_dir or len(files) != 1:
            print("usage: qvidl.py --out DIR [-I DIR]... FILE.idl | --check FILE.idl... | --template NAME FILE.idl...",
                  file=sys.stderr)
            return 2
        cache = {}
        d = load(files[0], search, cache)
        w = check_file(d)
        stem = os.path.splitext(os.path.basename(d.path))[0]
        os.makedirs(out_dir, exist_ok=True)
        write_if_changed(os.path.join(out_dir, stem + ".h"), gen_header(d, w))
        write_if_changed(os.path.join(out_dir, stem + "_tables.cpp"), gen_tables(d, w))
        write_if_changed(os.path.join(out_dir, stem + "_proxy.cpp"), gen_proxy(d, w))
        if dep:
            write_if_changed(dep, "%s: %s\n" % (os.path.join(out_dir, stem + ".h"), " ".join(sorted(cache))))
        return 0
    except (IdlError, OSError) as e:
        print("qvidl: error: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
