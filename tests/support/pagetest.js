// A page test's helpers (qv_page_tests): println(text) adds a line to what
// the runner compares with <page>.expected; done() says the page has
// printed all. An uncaught error ends the page with its message printed.
var qvPageTest = { text: '', done: false };

function println(text) {
    qvPageTest.text += (text === undefined ? '' : String(text)) + '\n';
}

function done() {
    qvPageTest.done = true;
}

window.addEventListener('error', function (e) {
    println('uncaught: ' + e.message);
    done();
});
