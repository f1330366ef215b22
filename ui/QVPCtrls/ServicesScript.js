var _Environment_ = new Object();
function __Features__(features) {
    features = (features == null ? "" : String(features));
    if (features.length > 0 && features.charAt(features.length - 1) != ";") features += ";";
    if (features.toLowerCase().indexOf("basepath=") < 0) features += "basepath=" + __GetBasePath__();
    return features;
}
function __ExecCommand__(command, userinterface, param) {
    try { return window.external.ExecuteCommand(command, userinterface ? true : false, param); }
    catch (e) { return document.nativeExecCommand(command, userinterface, param); }
}
function __ShowModelessDialog__(url, param, features) {
    try { return window.external.ShowModelessDialog(url, param, __Features__(features)); } catch (e) { return null; }
}
function __ShowModalDialog__(url, param, features) {
    try { return window.external.ShowModalDialog(url, param, __Features__(features)); } catch (e) { return null; }
}
function __Open__(url, target, features, replace) {
    try {
        var t = (target == null ? "" : String(target)).toLowerCase();
        if (t == "_media" || t == "_parent" || t == "_search" || t == "_self" || t == "_top")
            return window.nativeOpen(url, target, __Features__(features), replace);
        return window.external.Open(url, target, __Features__(features));
    } catch (e) { return null; }
}
function __Close__() {
    try {
        if (!GetEnvironment("returnValue")) SetEnvironment('returnValue', window.returnValue);
        window.external.Close();
    } catch (e) {}
}
function __Print__() {
    try { window.external.ExecuteCommand("Print"); } catch (e) {}
}
function __OnError__(sMsg, sUrl, sLine) {
    window.external.LogMessage(1, "Scripting Error: " + sMsg + " | " + sUrl + " | " + sLine);
    return true;
}
function __GetBasePath__() {
    var l = String(document.location);
    var i = Math.max(l.lastIndexOf("/"), l.lastIndexOf("\\"));
    return i < 0 ? l : l.substring(0, i);
}
function __ResizeBy__(x, y) { window.external.SetWindowPos(0, 0, x, y, -2); }
function __ResizeTo__(width, height) { window.external.SetWindowPos(0, 0, width, height, 2); }
function LogMsg(verbosity, msg) {
    try { window.external.LogMessage(verbosity, msg); } catch (e) {}
}
function GetEnvironment(id) {
    try { return window.external.Active ? window.external.GetEnvironment(id) : null; } catch (e) { return null; }
}
function SetEnvironment(id, value) {
    try { if (window.external.Active) window.external.SetEnvironment(id, value); } catch (e) {}
}
try {
    if (!window.ScriptHook && window.external.Active) {
        window.ScriptHook = 1;
        window.nativeOpen = window.open;
        window.nativeResizeBy = window.resizeBy;
        window.nativeResizeTo = window.resizeTo;
        document.nativeExecCommand = document.execCommand;
        window.onerror = __OnError__;
        document.execCommand = __ExecCommand__;
        window.open = __Open__;
        window.close = __Close__;
        window.print = __Print__;
        window.showModelessDialog = __ShowModelessDialog__;
        window.showModalDialog = __ShowModalDialog__;
        window.resizeBy = __ResizeBy__;
        window.resizeTo = __ResizeTo__;
        window.dialogArguments = GetEnvironment("dialogArguments");
        Environment = GetEnvironment("PluginEnvironment");
    }
} catch (e) {}
