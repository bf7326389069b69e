// Runs the page bridge script against a stand-in for the window's page channel
// (window.korvaneChannels.<name>, whose postMessage returns a promise), and checks
// what a page can see and do with it.
//   node shell_bridge_script_check.js <script file> <channel name> <global name>
"use strict";

const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

const [scriptPath, channelName, globalName] = process.argv.slice(2);
const script = fs.readFileSync(scriptPath, "utf8");

// Objects made inside the page's context have its own prototypes, so they
// are compared as JSON text.
const same = (actual, expected) => assert.strictEqual(JSON.stringify(actual), JSON.stringify(expected));

// A page's global object with the channel the host registers.
function page(handler) {
  const posted = [];
  const window = {};
  window.window = window;
  if (handler !== undefined) {
    window.korvaneChannels = Object.freeze({
      [channelName]: Object.freeze({
        postMessage(message) {
          posted.push(message);
          return handler(message);
        },
      }),
    });
  }
  vm.createContext(window);
  vm.runInContext(script, window);
  return { window, posted };
}

async function main() {
  // The host answers "echo" with its arguments as JSON text, and refuses
  // everything else with the refusal text (as an Error, or as the plain
  // string the window's channel rejects with).
  const { window, posted } = page((message) => {
    const request = JSON.parse(message);
    if (request.cmd === "echo") return Promise.resolve(JSON.stringify({ got: request.args }));
    if (request.cmd === "plain") return Promise.reject(`Command ${request.cmd} not found`);
    return Promise.reject(new Error(`Command ${request.cmd} not allowed by ACL`));
  });

  const bridge = window[globalName];
  assert.strictEqual(typeof bridge.invoke, "function");
  assert.ok(Object.isFrozen(bridge), "the bridge object is frozen");
  const descriptor = Object.getOwnPropertyDescriptor(window, globalName);
  assert.strictEqual(descriptor.writable, false);
  assert.strictEqual(descriptor.configurable, false);
  assert.strictEqual(descriptor.enumerable, false);

  // The page can neither replace nor delete it, nor change invoke.
  vm.runInContext(`window["${globalName}"] = 1; delete window["${globalName}"];`, window);
  assert.strictEqual(window[globalName], bridge);
  assert.throws(
    () => vm.runInContext(`"use strict"; window["${globalName}"].invoke = null;`, window),
    (error) => error.name === "TypeError",
  );
  assert.strictEqual(typeof bridge.invoke, "function");

  // Nothing else of the page is touched.
  assert.deepStrictEqual(Object.keys(window).sort(), ["korvaneChannels", "window"]);
  assert.strictEqual(window.korvaneDesktop, undefined);
  assert.strictEqual(window.alert, undefined);
  assert.strictEqual(window.confirm, undefined);

  // A request is one JSON text; the answer is parsed.
  same(await bridge.invoke("echo", { a: [1, "x"] }), { got: { a: [1, "x"] } });
  await bridge.invoke("echo");
  same(posted.slice(0, 2).map((m) => JSON.parse(m)), [
    { cmd: "echo", args: { a: [1, "x"] } },
    { cmd: "echo" },
  ]);

  // A refusal rejects with its text, whether the host rejects with an Error
  // or a string.
  await assert.rejects(bridge.invoke("plugin:updater|check"), (reason) => {
    assert.strictEqual(reason, "Command plugin:updater|check not allowed by ACL");
    return true;
  });
  await assert.rejects(bridge.invoke("plain"), (reason) => reason === "Command plain not found");

  // Arguments that are not JSON reject at once, without posting.
  const before = posted.length;
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(bridge.invoke("echo", cyclic), (reason) => typeof reason === "string" && reason.length > 0);
  assert.strictEqual(posted.length, before);

  // A page without the channel (the host did not register it) gets no bridge.
  const bare = page(undefined);
  assert.strictEqual(bare.window[globalName], undefined);

  console.log("bridge script: all checks passed");
}

main().catch((error) => {
  console.error(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
