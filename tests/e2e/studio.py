"""A stand-in studio for the end-to-end tests and the demo.

One HTTP server on 127.0.0.1 that answers for every host name: the app is
pointed at it as its HTTP(S) proxy, so `http://studio.test/`,
`http://sub.studio.test/` or the checkout host all land here without any name
resolution, and every request the app's web view makes is seen and logged.
HTTPS cannot be answered (no certificate the web view trusts), but the
CONNECT that starts it is logged, which is enough to show that a navigation
was let through. Opened directly (no proxy) it serves the same pages for its
own address, which is what the demo does.

Pages report what they see back to the server (`POST /__report`): where they
landed, whether `window.korvaneDesktop` is there and what it holds. The top
frame of every page also polls `GET /__command` and runs the script it is
given, which is how a test drives the page.
"""

import html
import json
import queue
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from timing import scaled

# Runs first in every page: the report of what the page sees before any of
# its own scripts, then (top frame only) the command loop.
PAGE_PROBE = r"""
(function () {
  var kd = window.korvaneDesktop;
  window.__pageId = Math.random().toString(36).slice(2);
  var r = {
    event: "load",
    pageId: window.__pageId,
    href: location.href,
    frame: window.top === window ? "top" : "sub",
    type: typeof kd,
    hasOwn: Object.prototype.hasOwnProperty.call(window, "korvaneDesktop")
  };
  if (kd && typeof kd === "object") {
    r.version = kd.version;
    r.signInLinks = kd.signInLinks;
    r.keys = Object.keys(kd);
    r.frozen = Object.isFrozen(kd);
    r.strictThrows = (function () {
      "use strict";
      try { kd.version = "9.9.9"; return false; } catch (e) { return e instanceof TypeError; }
    })();
    r.sloppyUnchanged = (function () {
      try { kd.signInLinks = false; delete kd.version; kd.extra = 1; } catch (e) {}
      return kd.signInLinks === true && kd.version === r.version && !("extra" in kd);
    })();
  }
  window.__report = function (extra) {
    var body = JSON.stringify(Object.assign({ href: location.href, pageId: window.__pageId,
      frame: window.top === window ? "top" : "sub" }, extra));
    return fetch("/__report", { method: "POST", body: body, keepalive: true });
  };
  window.__report(r);
  if (window.top !== window) return;
  function poll() {
    fetch("/__command?page=" + window.__pageId, { cache: "no-store" }).then(function (res) {
      return res.status === 200 ? res.text() : "";
    }).then(function (code) {
      if (code) {
        try { (0, eval)(code); }
        catch (e) { window.__report({ event: "command-error", error: String(e) }); }
      }
      setTimeout(poll, 50);
    }, function () { setTimeout(poll, 200); });
  }
  poll();
})();
"""

# A helper for commands that need a real click: the whole page becomes one
# button that runs `code` when clicked.
ARM_CLICK = r"""
window.__clickLink = function (href, target) {
  var a = document.createElement("a");
  a.href = href;
  if (target) a.target = target;
  a.textContent = href;
  document.body.appendChild(a);
  a.click();
};
window.__submitForm = function (action, method, name, value) {
  var f = document.createElement("form");
  f.action = action;
  f.method = method || "get";
  var i = document.createElement("input");
  i.name = name || "q";
  i.value = value || "1";
  f.appendChild(i);
  document.body.appendChild(f);
  f.submit();
};
window.__addFrame = function (src, id) {
  var f = document.createElement("iframe");
  f.id = id || "frame";
  f.src = src;
  f.onload = function () {
    var seen;
    try { seen = f.contentWindow.location.href; } catch (e) { seen = "cross-origin"; }
    window.__report({ event: "frame-load", id: f.id, seen: seen });
  };
  document.body.appendChild(f);
};
window.addEventListener("message", function (e) {
  window.__report({ event: "message", data: String(e.data) });
});
window.__armClick = function (code) {
  var b = document.createElement("button");
  b.id = "click-target";
  b.style.cssText = "position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99999;font-size:40px";
  b.textContent = "click";
  b.onclick = function () { window.__report({ event: "clicked" }); (0, eval)(code); };
  document.body.appendChild(b);
  window.__report({ event: "armed" });
};
"""

# A page with a text field that takes focus as the page loads (as a sign-in
# page does) and reports every key that reaches the page: its combination
# ("ctrl+shift+Z"), and whether the page prevented its default, which it does
# for the combinations listed in ?prevent= ("all" for every one). The field
# reports its value after every edit, and the page its zoom as the window
# width in CSS pixels.
KEYS_BODY = r"""
<input id="field" style="font-size:24px;width:80%" value="">
<p id="text">Some text of the page itself.</p>
<script>
(function () {
  var prevent = (new URLSearchParams(location.search).get("prevent") || "").split(",");
  var field = document.getElementById("field");
  field.focus();
  function combo(e) {
    return (e.ctrlKey ? "ctrl+" : "") + (e.shiftKey ? "shift+" : "") + (e.altKey ? "alt+" : "") + e.key;
  }
  document.addEventListener("keydown", function (e) {
    var c = combo(e);
    var p = prevent.indexOf(c) >= 0 || prevent.indexOf("all") >= 0;
    if (p) e.preventDefault();
    window.__report({ event: "key", combo: c, code: e.code, prevented: p,
                      active: document.activeElement ? document.activeElement.id || document.activeElement.tagName : "" });
  });
  field.addEventListener("input", function () { window.__report({ event: "input", value: field.value }); });
  window.__selection = function () {
    window.__report({ event: "selection", text: String(window.getSelection()),
                      field: field.value.substring(field.selectionStart, field.selectionEnd) });
  };
  // Also when the page comes back from the back-forward cache, where its
  // scripts do not run again.
  window.addEventListener("pageshow", function (e) {
    window.__report({ event: "shown", persisted: e.persisted });
  });
  window.__report({ event: "keys-ready", width: window.innerWidth,
                    focused: document.hasFocus(), active: document.activeElement ? document.activeElement.id : "" });
})();
</script>
"""


def _page(title, body, head_extra=""):
    return (
        "<!doctype html><html><head><meta charset='utf-8'><title>%s</title>"
        "<script>%s</script><script>%s</script>%s</head><body>%s</body></html>"
        % (html.escape(title), PAGE_PROBE, ARM_CLICK, head_extra, body)
    ).encode("utf-8")


DEMO_STYLE = """
<style>
 body { font: 16px/1.5 system-ui, sans-serif; margin: 0; background: #f6f5f2; color: #1d1b2e; }
 header { background: #3b2f8f; color: white; padding: 24px 40px; }
 header h1 { margin: 0; font-size: 28px; }
 main { padding: 24px 40px; display: grid; grid-template-columns: 1fr 1fr; gap: 24px; }
 section { background: white; border-radius: 10px; padding: 16px 24px; box-shadow: 0 1px 3px #0002; }
 h2 { font-size: 18px; margin-top: 0; }
 pre { background: #efeefa; padding: 12px; border-radius: 6px; font-size: 14px; }
 li { margin: 6px 0; }
 .what { color: #666; font-size: 14px; }
 button { font: inherit; }
</style>
"""


def demo_page(checkout_host, self_url):
    links = [
        ("Another studio page", "/projects/42?tab=files#top", "stays in the window"),
        ("Studio page, absolute address", self_url.rstrip("/") + "/settings", "stays in the window"),
        ("Foreign site", "https://example.org/", "opens in your browser"),
        ("Checkout page", "https://%s/pay/demo" % checkout_host, "stays in the window"),
        ("Checkout sub-domain", "https://sub.%s/" % checkout_host, "opens in your browser"),
        ("Redirect to a foreign site", "/redirect?to=" + urllib.parse.quote("https://example.org/redirected"),
         "the redirect opens in your browser"),
        ("Mail", "mailto:team@studio.example", "refused, nothing opens"),
        ("Phone", "tel:+15551234567", "refused, nothing opens"),
        ("Sign-in link", "korvane://auth/callback?token=demo", "refused inside the page"),
    ]
    items = "".join(
        "<li><a href='%s'>%s</a> <span class='what'>(%s)</span></li>"
        % (html.escape(href, quote=True), html.escape(text), html.escape(what))
        for text, href, what in links
    )
    body = """
<header><h1>Korvane studio (demo)</h1><div>served by the e2e studio on %s</div></header>
<main>
 <section><h2>Page object</h2><pre id="page-object">not present</pre>
  <div class="what">window.korvaneDesktop as this page sees it</div></section>
 <section><h2>Links</h2><ul>%s</ul>
  <button onclick="window.open('%s')">window.open(studio page)</button>
  <a href="/projects/7" target="_blank">target=_blank studio link</a>
  <div class="what">new windows always open in your browser</div></section>
</main>
<script>
 var kd = window.korvaneDesktop;
 document.getElementById("page-object").textContent = kd
   ? JSON.stringify(kd, null, 2) + "\\nfrozen: " + Object.isFrozen(kd)
   : "not present (not running in the desktop app)";
 fetch("/__report", { method: "POST", body: JSON.stringify({ event: "load", demo: true,
   href: location.href, type: typeof kd }) });
</script>
""" % (html.escape(self_url), items, html.escape(self_url.rstrip("/") + "/popup", quote=True))
    return (
        "<!doctype html><html><head><meta charset='utf-8'><title>Korvane studio</title>%s</head>"
        "<body>%s</body></html>" % (DEMO_STYLE, body)
    ).encode("utf-8")


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # The app is stopped mid-connection all the time; that is not news.
        pass


class Studio:
    """The server and what it has seen. Thread-safe."""

    def __init__(self, demo=False, checkout_host="checkout.stripe.com"):
        self.demo = demo
        self.checkout_host = checkout_host
        self._lock = threading.Condition()
        self.requests = []   # dicts: method, scheme, host, port, path, query, via_proxy
        self.reports = []    # dicts from pages, plus "origin_host"
        self._commands = queue.Queue()
        # Commands go to the page that loaded last in the top frame: a page
        # on its way out may still have a poll in flight.
        self.latest_top_page = None
        self._server = None
        self._thread = None
        self.port = None
        # What the sign-in callback's answer says about caching: None sends
        # "no-store" like every other answer, "" no Cache-Control at all,
        # anything else that header value ("max-age=3600").
        self.callback_cache_control = None

    # ---- lifecycle ----
    def start(self, port=0):
        studio = self

        class Handler(StudioHandler):
            owner = studio

        self._server = QuietServer(("127.0.0.1", port), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self.port

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def proxy_url(self):
        return "http://127.0.0.1:%d" % self.port

    # ---- records ----
    def _record(self, kind, item):
        with self._lock:
            getattr(self, kind).append(item)
            if kind == "reports" and item.get("event") == "load" and item.get("frame") == "top":
                self.latest_top_page = item.get("pageId")
            self._lock.notify_all()

    def wait_for(self, kind, predicate, timeout=20.0, start=0):
        """The first item of `kind` (index >= start) matching predicate."""
        deadline = time.monotonic() + scaled(timeout)
        with self._lock:
            while True:
                items = getattr(self, kind)
                for item in items[start:]:
                    if predicate(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)

    def mark(self):
        """Positions to wait from: (requests, reports)."""
        with self._lock:
            return len(self.requests), len(self.reports)

    def snapshot(self, kind):
        with self._lock:
            return list(getattr(self, kind))

    def command(self, code):
        self._commands.put(code)

    def clear_commands(self):
        while True:
            try:
                self._commands.get_nowait()
            except queue.Empty:
                return


class StudioHandler(BaseHTTPRequestHandler):
    owner = None  # set per server
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _target(self):
        """(scheme, host, port, path, query, via_proxy) of this request."""
        if self.path.startswith("http://") or self.path.startswith("https://"):
            u = urllib.parse.urlsplit(self.path)
            return u.scheme, u.hostname or "", u.port or (443 if u.scheme == "https" else 80), u.path or "/", \
                u.query, True
        host_header = self.headers.get("Host", "")
        u = urllib.parse.urlsplit("//" + host_header)
        path, _, q = self.path.partition("?")
        return "http", u.hostname or "", u.port or 80, path or "/", q, False

    def _send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=(), cache="no-store"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if cache:
            self.send_header("Cache-Control", cache)
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        self.owner._record("requests", {"method": "CONNECT", "scheme": "https", "host": host.strip("[]"),
                                        "port": int(port or 443), "path": "", "query": "", "via_proxy": True})
        # No tunnel: HTTPS cannot be answered here. The attempt is the record.
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_POST(self):
        scheme, host, port, path, query, via_proxy = self._target()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/__report":
            try:
                report = json.loads(body.decode("utf-8"))
            except ValueError:
                report = {"event": "bad-report", "raw": body.decode("utf-8", "replace")}
            report["origin_host"] = host
            report["origin_port"] = port
            self.owner._record("reports", report)
            self._send(204)
            return
        self.owner._record("requests", {"method": "POST", "scheme": scheme, "host": host, "port": port,
                                        "path": path, "query": query, "via_proxy": via_proxy})
        self._send(200, _page("posted", "<p>posted</p>"))

    def do_GET(self):
        scheme, host, port, path, query, via_proxy = self._target()
        if path == "/__command":
            page = urllib.parse.parse_qs(query).get("page", [None])[0]
            try:
                with self.owner._lock:
                    if page != self.owner.latest_top_page:
                        raise queue.Empty
                    code = self.owner._commands.get_nowait()
            except queue.Empty:
                self._send(204)
                return
            self._send(200, code.encode("utf-8"), "text/javascript; charset=utf-8")
            return
        self.owner._record("requests", {"method": "GET", "scheme": scheme, "host": host, "port": port,
                                        "path": path, "query": query, "via_proxy": via_proxy,
                                        "cookie": self.headers.get("Cookie", ""),
                                        "cache_control": self.headers.get("Cache-Control")})
        params = dict(urllib.parse.parse_qsl(query))
        if path == "/favicon.ico":
            self._send(404, b"", "text/plain")
        elif path == "/redirect":
            self._send(302, b"", headers=[("Location", params.get("to", "/"))])
        elif path == "/set-cookie":
            # A sign-in as the studio does it: a 30-day HttpOnly cookie, and
            # a session cookie (no expiry) that ends with the run.
            value = params.get("value", "v")
            self._send(200, _page("signed in", "<h1>signed in</h1>"), headers=[
                ("Set-Cookie", "korvane_session=%s; Max-Age=2592000; Path=/; HttpOnly" % value),
                ("Set-Cookie", "korvane_tab=%s-tab; Path=/" % value)])
        elif path == "/download":
            self._download(params)
        elif path == "/meta":
            to = html.escape(params.get("to", "/"), quote=True)
            self._send(200, _page("meta", "<p>refreshing</p>",
                                  "<meta http-equiv='refresh' content='0;url=%s'>" % to))
        elif path == "/frames":
            src = html.escape(params.get("src", "/child"), quote=True)
            self._send(200, _page("frames", "<iframe id='f' src='%s' width='400' height='200'></iframe>" % src))
        elif path == "/keys":
            self._send(200, _page("keys", KEYS_BODY))
        elif path == "/v1/auth/callback" and self.owner.callback_cache_control is not None:
            self._send(200, _page("studio " + path, "<h1>signed in</h1>"), cache=self.owner.callback_cache_control)
        elif self.owner.demo and path == "/":
            self._send(200, demo_page(self.owner.checkout_host, "http://127.0.0.1:%d/" % self.owner.port))
        else:
            self._send(200, _page("studio " + path, "<h1>%s</h1><p>%s</p>"
                                  % (html.escape(host), html.escape(self.path))))

    do_HEAD = do_GET

    def _download(self, params):
        """An attachment: `name` (Content-Disposition filename), `body`;
        `fail=1` promises more than it sends and drops the connection;
        `slow=1` sends a first kilobyte (WebKit looks at that much before it
        decides what the answer is), then a byte a second until the client
        goes."""
        body = params.get("body", "downloaded").encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "name" in params:
            self.send_header("Content-Disposition", "attachment; filename=\"%s\"" % params["name"])
        self.send_header("Cache-Control", "no-store")
        if params.get("slow") == "1":
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                self.wfile.write(b"x" * 1024)
                self.wfile.flush()
                for _ in range(600):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
            return
        if params.get("fail") == "1":
            self.send_header("Content-Length", str(len(body) + 100000))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            time.sleep(0.3)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


if __name__ == "__main__":
    import argparse

    ap = argparse.ArgumentParser(description="Serve the demo studio on 127.0.0.1")
    ap.add_argument("--demo", action="store_true")
    ap.add_argument("--checkout-host", default="checkout.stripe.com")
    a = ap.parse_args()
    s = Studio(demo=a.demo, checkout_host=a.checkout_host)
    s.start()
    print("http://127.0.0.1:%d/" % s.port, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        s.stop()
