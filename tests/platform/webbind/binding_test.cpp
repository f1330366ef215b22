// The data-binding script in a real web view, injected at document start as
// the web extension does, over a JS fake of the provider shape.
#include <optional>
#include <string>

#include "binding_page.h"
#include "webview.h"

// Each test loads one page into a fresh web view and checks the binding from inside it, by
// evaluating JavaScript and comparing the text that comes back. Load() puts the fake provider, the
// recorders and rowsOf() ahead of the test's own script, so page and test share the globals p,
// errors and warnings. Changes made through the fake are checked right after the call, so its
// notices must take effect before Js() returns. Elements added, removed or given a source later
// are followed asynchronously, and there the tests poll with WaitFor() first.
QV_TEST_DESKTOP(qv::test::kDisplay);

namespace {

// The texts of the rows of table id, cells joined by "|", rows by ",".
const char kRowsOf[] = R"js(
function rowsOf(id) {
  return Array.from(document.getElementById(id).tBodies[0].rows, r => Array.from(r.cells, c => c.textContent).join('|')).join(',');
}
)js";

class BindingTest : public qv::test::WebViewTest {
protected:
    // A skip in the base SetUp() only returns from that function, so it is tested here before a
    // view is made. The script is injected before the first Load(), because an injection at
    // document start acts on documents loaded after it.
    void SetUp() override {
        qv::test::WebViewTest::SetUp();
        if (IsSkipped()) return;
        web_.emplace();
        qv::test::InjectBindingScript(web_->view());
    }
    // Runs after a skipped SetUp() too, where web_ is still empty and reset() does nothing.
    void TearDown() override { web_.reset(); }

    // The page: the fake, a recorder of the page's errors and of the
    // script's warnings and rowsOf(), then the page's own script and body.
    void Load(const char* script, const char* body) {
        // The fake, the recorders and the test's script share one script element. They run in that
        // order, so the script can use Fake at once, but a syntax error in it keeps the whole
        // element from running, the fake included.
        std::string page = "<!DOCTYPE html><script>";
        page.append(qv::test::kFakeProvider).append(kRowsOf);
        page.append("window.errors = []; window.warnings = [];"
                    "window.onerror = (m) => { errors.push(String(m)); };"
                    "console.warn = (...a) => { warnings.push(a.join(' ')); };");
        // A failed ASSERT leaves Load() only. The test goes on, and its later expectations then
        // fail as well.
        page.append(script).append("</script>").append(body);
        ASSERT_TRUE(web_->LoadHtml(page, "http://bind.test/")) << web_->error();
    }
    // Results arrive as JSON text, so a string keeps its quotes: the value a1 is compared as
    // "\"a1\"". A failed evaluation becomes text starting with "error: ", which matches none of
    // the expected values and shows its cause in the failure output.
    std::string Js(const std::string& expr) { return web_->Eval(expr).value_or("error: " + web_->error()); }
    // Only the boolean true ends the wait; a truthy string or number does not. An expression that
    // gives null or throws counts as not ready yet, so it may name things that do not exist so
    // far.
    bool WaitFor(const std::string& expr) {
        return qv::test::WebViewHarness::PumpUntil([&] { return Js(expr) == "true"; }, 5000);
    }

    // Optional so that the view is built only once SetUp() knows that the test is not skipped.
    std::optional<qv::test::WebViewHarness> web_;
};

// The observer's callback stays empty because takeRecords() fetches the records in the same task,
// before they would be delivered. Its target may be the span itself (child list replaced) or the
// text node in it (data changed); both count as inside the cell. set(500, 2, ...) counts from 1,
// so it concerns before[499].cells[1] in the DOM.
TEST_F(BindingTest, AThousandRowsRenderAndOneChangedCellRewritesOnlyThatCell) {
    // rows() calls its function with 1 for the first row, hence a1 up to a1000. The '' key given
    // to source() is the provider of a table without a datamember.
    Load("window.big = new Fake(['a', 'b', 'c'], rows(1000, i => ['a' + i, 'b' + i, 'c' + i]));",
         "<div id=dso></div><script>source('dso', {'': big});</script>"
         "<table id=t datasrc='#dso'><thead><tr><th>A</th></tr></thead>"
         "<tbody><tr><td><span datafld=a></span></td><td><span datafld=b></span></td>"
         "<td><span datafld=c></span></td></tr></tbody></table>");
    // Exactly 1000 means that the template row is not left over beside its copies. The bare t is
    // the table, which browsers expose on window by its id.
    EXPECT_EQ("1000", Js("t.tBodies[0].rows.length"));
    EXPECT_EQ("\"a1|b1|c1\"", Js("Array.from(t.tBodies[0].rows[0].cells, c => c.textContent).join('|')"));
    EXPECT_EQ("\"a1000|b1000|c1000\"", Js("Array.from(t.tBodies[0].rows[999].cells, c => c.textContent).join('|')"));
    // The head is not part of the template and stays as a single row.
    EXPECT_EQ("\"A\"", Js("t.tHead.rows[0].textContent"));

    // Every mutation of the change is inside the one span, and no row is replaced.
    EXPECT_EQ("[1,true,\"new\",true,\"a500|c500\"]",
              Js("(() => {"
                 "  const before = Array.from(t.tBodies[0].rows);"
                 "  const cell = before[499].cells[1].firstChild;"
                 "  const seen = new MutationObserver(() => {}); seen.observe(t, {subtree: true, childList: true, "
                 "    characterData: true, attributes: true});"
                 "  big.set(500, 2, 'new');"
                 "  const recs = seen.takeRecords(); seen.disconnect();"
                 "  return [recs.length, recs.every(r => r.target === cell || cell.contains(r.target)),"
                 "    cell.textContent, Array.from(t.tBodies[0].rows).every((r, i) => r === before[i]),"
                 "    before[499].cells[0].textContent + '|' + before[499].cells[2].textContent];"
                 "})()"));
    EXPECT_EQ("[]", Js("errors"));
}

// Row positions in the fake's calls count from 1. The table has no tbody tag; the parser adds one,
// which is what rowsOf() reads.
TEST_F(BindingTest, InsertedAndDeletedRowsAddAndRemoveOnlyTheirRows) {
    Load("window.p = new Fake(['n'], rows(4, i => ['r' + i]));",
         "<div id=dso></div><script>source('dso', {'': p});</script>"
         "<table id=t datasrc='#dso'><tr><td datafld=n></td></tr></table>");
    EXPECT_EQ("\"r1,r2,r3,r4\"", Js("rowsOf('t')"));
    // Two rows go in before row 3, so exactly two nodes may be added and none removed. The
    // isConnected test shows that the four earlier rows are still the same elements, not equal
    // copies.
    EXPECT_EQ("[2,0,true]",
              Js("(() => {"
                 "  const before = Array.from(t.tBodies[0].rows);"
                 "  const seen = new MutationObserver(() => {}); seen.observe(t, {subtree: true, childList: true});"
                 "  p.insert(3, [['x1'], ['x2']]);"
                 "  const recs = seen.takeRecords(); seen.disconnect();"
                 "  const sum = (k) => recs.reduce((n, r) => n + r[k].length, 0);"
                 "  return [sum('addedNodes'), sum('removedNodes'), before.every(r => r.isConnected)];"
                 "})()"));
    EXPECT_EQ("\"r1,r2,x1,x2,r3,r4\"", Js("rowsOf('t')"));
    Js("p.remove(1, 2)");
    // remove(1, 2) takes two rows starting at row 1, here r1 and r2.
    EXPECT_EQ("\"x1,x2,r3,r4\"", Js("rowsOf('t')"));
    // After the removal three rows are left, so position 4 is one past the end and the insert
    // appends.
    Js("p.remove(4, 1); p.insert(4, [['end']])");
    EXPECT_EQ("\"x1,x2,r3,end\"", Js("rowsOf('t')"));
    // Rows that arrive are added.
    Js("p.rows.push(['late']); p.tell('rowsAvailable', 5, 1)");
    // The push into p.rows raises no notice by itself; the row shows up through rowsAvailable,
    // which names row 5 as the start and one row as the count.
    EXPECT_EQ("\"x1,x2,r3,end,late\"", Js("rowsOf('t')"));
    // A complete transfer renders all again, here over rows changed without notice.
    Js("p.rows = [['only']]; p.tell('transferComplete', 0)");
    // The four other rows of the table must go too, since no delete notice was sent for them.
    EXPECT_EQ("\"only\"", Js("rowsOf('t')"));
    EXPECT_EQ("[]", Js("errors"));
}

// The provider writes the names of fields that hold record sets between carets, as '^Alerts^',
// while the page refers to them as Alerts. The binding has to match the two forms for datasrc, for
// datafld and for the part after the dot.
TEST_F(BindingTest, NestedRecordSetsBindToTheRecordsField) {
    Load("window.kids = [new Fake(['x'], [['a1'], ['a2']]), new Fake(['x'], [['b1']])];"
         "window.outer = new Fake(['name', '^Alerts^'], [['A', kids[0]], ['B', kids[1]]]);"
         "window.top1 = new Fake(['Model', '^Trays^'], [['M', new Fake(['t'], [['T1'], ['T2'], ['T3']])]]);",
         "<div id=dso></div><div id=dev></div>"
         "<script>source('dso', {'': outer}); source('dev', {'': top1});</script>"
         // a plain name, a field named with datafld, and "#id.field" of the outer source
         "<table id=t datasrc='#dso'><tr><td datafld=name></td>"
         "<td><table class=n1 datasrc='Alerts'><tr><td datafld=x></td></tr></table></td>"
         "<td><table class=n2 datafld='Alerts'><tr><td datafld=x></td></tr></table></td>"
         "<td><table class=n3 datasrc='#dso.Alerts'><tr><td datafld=x></td></tr></table></td>"
         // and an element in the row bound to another source
         "<td><span class=own datasrc='#dev' datafld=Model></span></td></tr></table>"
         "<table id=trays datasrc='#dev.Trays'><tr><td datafld=t></td></tr></table>");
    // Builds one text for each outer row: its name, a colon, then the rows of the three nested
    // tables joined by "+", with "/" between the tables. Record A with a1 and a2 gives
    // "A:a1+a2/a1+a2/a1+a2". The text is evaluated anew each time, so it reads the current DOM.
    const char kNested[] =
        "Array.from(t.tBodies[0].rows, r => r.cells[0].textContent + ':' + "
        "  ['n1', 'n2', 'n3'].map(c => Array.from(r.querySelector('.' + c).tBodies[0].rows, x => x.textContent)"
        "  .join('+')).join('/')).join(',')";
    EXPECT_EQ("\"A:a1+a2/a1+a2/a1+a2,B:b1/b1/b1\"", Js(kNested));
    // This table stands outside any bound row, so '#dev.Trays' has no row to refer to and takes
    // the field from the source's one record.
    EXPECT_EQ("\"T1,T2,T3\"", Js("rowsOf('trays')"));
    // The span sits in each of the two outer rows but names its own source, so both copies show
    // the Model of #dev, not a field of the row around them.
    EXPECT_EQ("\"M,M\"", Js("Array.from(t.querySelectorAll('.own'), e => e.textContent).join(',')"));

    // The nested set's own notices reach its tables; a new set in the field is bound again.
    Js("kids[1].set(1, 1, 'b1*'); kids[0].insert(3, [['a3']])");
    // insert(3, ...) appends to a set of two rows. All three tables over kids[0] gain a3, and the
    // row of B changes only where b1 was.
    EXPECT_EQ("\"A:a1+a2+a3/a1+a2+a3/a1+a2+a3,B:b1*/b1*/b1*\"", Js(kNested));
    Js("outer.set(2, 2, new Fake(['x'], [['c1'], ['c2']]))");
    // Row 2, column 2 of the outer set is the Alerts field of B, so A's nested tables must come
    // through unchanged.
    EXPECT_EQ("\"A:a1+a2+a3/a1+a2+a3/a1+a2+a3,B:c1+c2/c1+c2/c1+c2\"", Js(kNested));
    // kids[0] still has three listeners, one for each nested table in row A. kids[1] is no longer
    // in any field, and a listener left on it would keep the replaced tables reacting to it.
    EXPECT_EQ("\"0,3\"", Js("kids[1].listeners.length + ',' + kids[0].listeners.length"))
        << "the tables of the replaced set stop listening";
    EXPECT_EQ("[]", Js("errors"));
}

// Each element kind shows a field as the binding did for it.
TEST_F(BindingTest, EachElementKindShowsItsField) {
    // No element here is inside a bound table, so each shows its field from the provider's single
    // record. The value of t contains markup, which tells apart the elements that insert text from
    // the one that inserts HTML.
    Load("",
        "<div id=dso></div><script>"
        "window.p = new Fake(['t', 'u', 'on', 'n', 'pick'],"
        "  [['Hello <b>x</b>', 'http://bind.test/pic.png', 'true', 1234.5, 'two']]);"
        "source('dso', {'': p});</script>"
        "<span id=span datasrc='#dso' datafld=t></span>"
        "<div id=div datasrc='#dso' datafld=t dataformatas=html></div>"
        "<p id=loc datasrc='#dso' datafld=n dataformatas=localized-text></p>"
        "<input id=input datasrc='#dso' datafld=t>"
        "<input id=check type=checkbox datasrc='#dso' datafld=on>"
        "<input id=radio type=radio value=two datasrc='#dso' datafld=pick>"
        "<textarea id=area datasrc='#dso' datafld=t></textarea>"
        "<select id=sel datasrc='#dso' datafld=pick><option value=one>1<option value=two>2</select>"
        "<select><option id=opt datasrc='#dso' datafld=pick>x</select>"
        "<img id=img datasrc='#dso' datafld=u>"
        "<a id=a datasrc='#dso' datafld=u>link</a>"
        "<button id=btn datasrc='#dso' datafld=pick></button>");
    // want is JSON text as Js() returns it. The localized number is compared inside the page and
    // only the boolean comes back, so the case holds in any locale.
    struct Case {
        const char* expr;
        const char* want;
    } cases[] = {
        {"span.textContent", "\"Hello <b>x</b>\""},
        {"div.innerHTML", "\"Hello <b>x</b>\""},
        {"loc.textContent === (1234.5).toLocaleString()", "true"},
        {"input.value", "\"Hello <b>x</b>\""},
        {"check.checked", "true"},
        {"radio.checked", "true"},
        {"area.value", "\"Hello <b>x</b>\""},
        {"sel.value", "\"two\""},
        {"opt.text", "\"two\""},
        {"img.getAttribute('src')", "\"http://bind.test/pic.png\""},
        {"a.getAttribute('href')", "\"http://bind.test/pic.png\""},
        {"btn.textContent", "\"two\""},
    };
    // The expression is added to the message because the cases share this one line.
    for (const Case& c : cases) EXPECT_EQ(c.want, Js(c.expr)) << c.expr;

    // A changed cell reaches the elements of its column only.
    Js("p.set(1, 3, 'false'); p.set(1, 5, 'one')");
    // The cell now holds the string 'false', which JavaScript treats as truthy. The box is cleared
    // only if the text is interpreted.
    EXPECT_EQ("false", Js("check.checked"));
    EXPECT_EQ("\"one\"", Js("sel.value"));
    // Column 5 went from 'two' to 'one'. The radio button's own value is two, so it is checked
    // while the field equals that value and unchecked now.
    EXPECT_EQ("false", Js("radio.checked"));
    EXPECT_EQ("\"Hello <b>x</b>\"", Js("span.textContent"));
    EXPECT_EQ("[]", Js("errors"));
}

// The same field is shown three ways: without dataformatas, with text, and with HTML. Only the
// last may create the image element, whose onerror then leaves a 1 in hits.
TEST_F(BindingTest, AFieldIsTextUnlessThePageAsksForHtml) {
    Load("",
        "<div id=dso></div><script>"
        "window.hits = [];"
        "window.p = new Fake(['evil', 'url'], [['<img src=x onerror=\"hits.push(1)\">', 'javascript:hits.push(2)']]);"
        "source('dso', {'': p});</script>"
        "<table id=t datasrc='#dso'><tr><td><span class=s datafld=evil></span></td>"
        "<td><div class=d datafld=evil dataformatas=text></div></td>"
        "<td><a class=a datafld=url>go</a></td></tr></table>"
        "<span id=html datasrc='#dso' datafld=evil dataformatas=HTML></span>");
    // The middle value adds up the child elements of the default span and the text div, so 0
    // covers both. The last is null because the script URL never became an href.
    EXPECT_EQ("[\"<img src=x onerror=\\\"hits.push(1)\\\">\",0,null]",
              Js("(() => { const r = t.tBodies[0].rows[0]; return [r.querySelector('.s').textContent,"
                 " r.querySelector('.s').childElementCount + r.querySelector('.d').childElementCount,"
                 " r.querySelector('.a').getAttribute('href')]; })()"));
    // The attribute is written HTML here and html in the test of the element kinds, so its value
    // is matched without regard to case.
    EXPECT_EQ("1", Js("html.querySelectorAll('img').length")) << "dataformatas=html inserts HTML";
    ASSERT_TRUE(WaitFor("hits.length > 0"));  // the HTML one's image fails to load
    Js("t.tBodies[0].rows[0].querySelector('.a').click()");
    // The 1 comes from the image. A 2 would mean that the click had run the script URL.
    EXPECT_EQ("[1]", Js("hits"));
    EXPECT_NE("[]", Js("warnings")) << "the script URL was refused with a warning";
}

// Four ways of having nothing to bind: no attributes at all, a datafld without datasrc, a datasrc
// that names no element, and one whose element offers no provider.
TEST_F(BindingTest, APageWithoutDataSourcesIsLeftAlone) {
    Load("",
        "<p id=p>plain</p><span id=lone datafld=x>kept</span>"
        "<table id=t datasrc='#missing'><tr><td id=cell>template</td></tr></table>"
        "<div id=nodso></div><span id=s datasrc='#nodso' datafld=x>kept too</span>"
        "<script>window.ran = document.readyState;</script>");
    // The page's inline script still runs while the document is being parsed, so the injected
    // script has not put it off.
    EXPECT_EQ("\"loading\"", Js("ran"));
    // The table's row must stay too: it is taken as a template only once there is a source to fill
    // it from.
    EXPECT_EQ("\"plain|kept|template|kept too\"",
              Js("[p, lone, document.getElementById('cell'), s].map(e => e.textContent).join('|')"));
    EXPECT_EQ("[]", Js("errors"));
    // A source that cannot be found is not worth a warning, unlike one that throws.
    EXPECT_EQ("[]", Js("warnings"));
}

TEST_F(BindingTest, AProviderThatThrowsIsLoggedAndTheRestBinds) {
    // bad throws only in column 2 of the data rows. Row 0 holds the column names and keeps
    // working, so the table can find its fields. In broken every method of the fake's prototype
    // throws.
    Load("window.good = new Fake(['v'], [['fine']]);"
         "window.bad = new Fake(['v', 'w'], [['ok', 'x'], ['ok2', 'y']]);"
         "bad.getVariant = function (r, c) { if (c === 2 && r > 0) throw new Error('cell fails'); "
         "  return Fake.prototype.getVariant.call(this, r, c); };"
         "window.broken = {};"
         "for (const m of Object.keys(Fake.prototype)) broken[m] = () => { throw new Error('all fail'); };",
         "<div id=g></div><div id=b></div><div id=x></div>"
         "<script>source('g', {'': good}); source('b', {'': bad}); source('x', {'': broken});"
         "document.getElementById('x').msDataSourceObject = () => { throw new Error('no member'); };"
         "document.getElementById('b').msDataSourceObject = () => bad;</script>"
         "<table id=tb datasrc='#b'><tr><td datafld=v></td><td datafld=w></td></tr></table>"
         "<span id=sx datasrc='#x' datafld=v>x</span>"
         "<span id=sg datasrc='#g' datafld=v></span>");
    // The failing cells are empty while the first column is filled in both rows, so one throw ends
    // neither the row nor the table.
    EXPECT_EQ("\"ok|,ok2|\"", Js("rowsOf('tb')"));
    EXPECT_EQ("\"fine\"", Js("sg.textContent"));
    // The element of #x throws before it hands over a provider, so the span keeps the text it was
    // written with.
    EXPECT_EQ("\"x\"", Js("sx.textContent"));
    EXPECT_EQ("[]", Js("errors"));
    EXPECT_EQ("true", Js("warnings.some(w => w.includes('cell fails')) && warnings.some(w => w.includes('no member'))"))
        << Js("warnings");

    // A provider that throws everywhere, bound later, changes nothing else either.
    Js("const s = document.createElement('span'); s.id = 'late'; s.setAttribute('datasrc', '#g2');"
       "s.setAttribute('datafld', 'v'); const d = document.createElement('div'); d.id = 'g2';"
       "d.msDataSourceObject = () => broken; document.body.append(d, s);");
    ASSERT_TRUE(WaitFor("warnings.some(w => w.includes('all fail'))")) << Js("warnings");
    // The good provider must still reach its span after the failures, which shows that its
    // listener survived them.
    Js("good.set(1, 1, 'still')");
    EXPECT_EQ("\"still\"", Js("sg.textContent"));
    EXPECT_EQ("[]", Js("errors"));
}

TEST_F(BindingTest, ATableTakenOutStopsListeningAndBindsAgainWhenPutBack) {
    Load("window.p = new Fake(['n'], rows(3, i => ['r' + i]));",
         "<div id=dso></div><script>source('dso', {'': p});</script>"
         "<div id=box><table id=t datasrc='#dso'><tr><td datafld=n></td></tr></table></div>");
    Js("document.body.append(box)");  // moved within one task: stays bound
    // One listener, not two: the move neither dropped the binding nor made a second one beside it.
    EXPECT_EQ("[1,\"r1,r2,r3\"]", Js("[p.listeners.length, rowsOf('t')]"));
    // The element is stored in kept because the bare name box stops resolving once it is out of
    // the document.
    Js("window.kept = box; box.remove()");
    ASSERT_TRUE(WaitFor("p.listeners.length === 0"));
    // The filled rows are gone from the detached table, so it holds no old values while nobody
    // updates it.
    EXPECT_EQ("0", Js("kept.querySelector('tbody').rows.length"));
    // Changed while nothing listens. The new value can reach the table only by being read again
    // when it is bound the second time.
    Js("p.set(1, 1, 'changed')");
    Js("document.body.append(kept)");
    ASSERT_TRUE(WaitFor("document.getElementById('t') && rowsOf('t') === 'changed,r2,r3'"));
    EXPECT_EQ("1", Js("p.listeners.length"));
    EXPECT_EQ("[]", Js("errors"));
}

// Sources the parser has met but whose provider comes later, tables the
// page adds, members and pages of a table.
TEST_F(BindingTest, BindsWhenTheSourceIsReadyAndWhenThePageAddsTables) {
    // The source is given its providers from a timer, so the three tables are parsed and left
    // waiting before any data exists.
    Load("window.p = new Fake(['n'], rows(5, i => ['r' + i]));"
         "window.m = new Fake(['n'], [['member']]);",
         ""
         "<table id=t datasrc='#dso'><tr><td datafld=n></td></tr></table>"
         "<table id=pg datasrc='#dso' datapagesize=2><tr><td datafld=n></td></tr></table>"
         "<table id=mt datasrc='#dso' datamember='More'><tr><td datafld=n></td></tr></table>"
         "<div id=dso></div>"
         "<script>setTimeout(() => source('dso', {'': p, 'More': m}), 150);</script>");
    // Only this table is waited for. The two checks after it read at once, so they rely on all
    // three being bound in the same step.
    ASSERT_TRUE(WaitFor("rowsOf('t') === 'r1,r2,r3,r4,r5'")) << Js("rowsOf('t')");
    EXPECT_EQ("\"member\"", Js("rowsOf('mt')"));
    // Five rows with a page size of 2 make the pages r1,r2 and r3,r4 and r5. The steps below go
    // first, second, last, second.
    EXPECT_EQ("\"r1,r2\"", Js("rowsOf('pg')"));
    Js("pg.nextPage()");
    EXPECT_EQ("\"r3,r4\"", Js("rowsOf('pg')"));
    Js("pg.lastPage()");
    EXPECT_EQ("\"r5\"", Js("rowsOf('pg')"));
    // Record numbers run over the whole set, not the page: record 3 is the first row of the second
    // page, so c must appear in place of r3.
    Js("pg.previousPage(); p.set(3, 1, 'c')");
    EXPECT_EQ("\"c,r4\"", Js("rowsOf('pg')"));

    Js("document.body.insertAdjacentHTML('beforeend', "
       "\"<table id=added datasrc='#dso'><tr><td datafld=n></td></tr></table>\")");
    // The new table is noticed some time after the insertion, hence the wait. It shows c because
    // it reads the provider's current rows.
    ASSERT_TRUE(WaitFor("rowsOf('added') === 'r1,r2,c,r4,r5'")) << Js("rowsOf('added')");
    EXPECT_EQ("[]", Js("errors"));
}

}  // namespace
