// The stand-in panel page, embedded while there is no built dist/: it shows one command's answer,
// keeps the window fitted to its content, and closes. Speaks to the native side only through the
// channel object, as ui/bridge.ts does.
"use strict";

(function () {
  let nextId = 1;
  const waiting = new Map();
  let ready = null;

  function connect() {
    if (!ready) {
      ready = new Promise((resolve) => {
        new QWebChannel(qt.webChannelTransport, (channel) => {
          const native = channel.objects.aviary;
          native.answered.connect((id, ok, body) => settle(id, body));
          native.event.connect((name, payload) => {
            window.dispatchEvent(new CustomEvent("aviary:" + name, { detail: JSON.parse(payload) }));
          });
          resolve(native);
        });
      });
    }
    return ready;
  }

  function settle(id, text) {
    const entry = waiting.get(id);
    if (!entry) return;
    waiting.delete(id);
    const answer = JSON.parse(text);
    if (answer.ok) entry.resolve(answer.body);
    else entry.reject(new Error(answer.body));
  }

  async function invoke(name, args) {
    const native = await connect();
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      native.invoke(id, name, JSON.stringify(args || {}), (text) => {
        if (JSON.parse(text).done) settle(id, text);
      });
    });
  }

  function fit() {
    const height = document.getElementById("panel").getBoundingClientRect().height;
    invoke("resize_popover", { height: Math.ceil(height), barTopPt: 0 }).catch(() => {});
  }

  // What the app harness drives the stand-in page through.
  window.aviaryBridge = { invoke };

  window.addEventListener("aviary:refit", fit);
  window.addEventListener("aviary:snapshot", (e) => {
    const at = e.detail && e.detail.at;
    document.getElementById("snapshot").textContent = at ? new Date(at).toISOString() : "received";
  });

  document.addEventListener("DOMContentLoaded", () => {
    document.getElementById("close").addEventListener("click", () => {
      invoke("close_panel").catch(() => {});
    });
    document.getElementById("bar").addEventListener("mousedown", (e) => {
      if (e.button !== 0 || e.target.id === "close") return;
      invoke("set_pinned", { on: true }).then(() => invoke("window_start_dragging")).catch(() => {});
    });
    invoke("is_pinned")
      .then((pinned) => { document.getElementById("pinned").textContent = pinned ? "yes" : "no"; })
      .catch((e) => { document.getElementById("pinned").textContent = e.message; });
    invoke("ready").catch(() => {});
    fit();
  });
})();
