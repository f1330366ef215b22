// Value holders of every kind below a node <N>: GetValue and Operator with
// ObjectID, DeviceID or XMLID, nested, in other namespaces, among comments,
// instructions, text and line ends, and none. Shared by the tests of the
// holder walk, its XPath and the parsed-tree reading.
#pragma once

inline constexpr const char16_t* kValueHolderCases[] = {
    u"<N><GetValue id='1'><ObjectID/></GetValue><GetValue id='2'><oid/></GetValue>"
    u"<GetValue id='3'><DeviceID/><XMLID/></GetValue><X><GetValue id='4'><ObjectID/></GetValue></X></N>",
    u"<N><Operator id='1'><ObjectID/><Operand id='2'><GetValue id='3'><XMLID/></GetValue><ObjectID/></Operand>"
    u"<Operand><Operator><Operand id='4'><DeviceID/></Operand></Operator></Operand></Operator>"
    u"<GetValue id='5'><XMLID/></GetValue><Operator id='6'><Operand>t</Operand></Operator></N>",
    u"<N xmlns:o='urn:o'><Operator xmlns='urn:d'/><o:Operator/><GetValue id='1' xmlns='urn:d'><ObjectID/>"
    u"</GetValue><o:GetValue id='2'><ObjectID/>"
    u"</o:GetValue><GetValue id='3'><ObjectID xmlns='urn:d'/><o:ObjectID/></GetValue>"
    u"<Operator id='4'><x xmlns='urn:d'><ObjectID/></x><y><ObjectID xmlns='urn:d'/></y></Operator>"
    u"<GetValue id='5'><!-- c --><?p?>text<ObjectID/></GetValue></N>",
    u"<N>&#13;&#10;<GetValue id='1'>\r\n<ObjectID/></GetValue></N>",
    u"<N/>",
};
