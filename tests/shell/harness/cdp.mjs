// A bare DevTools protocol client over one WebSocket, for checks that a Playwright attachment
// would change: Playwright makes every page it attaches to report itself visible.
//
//   const page = await RawCdp.attach(endpoint, "aviary://app/index.html");
//   await page.evaluate("document.visibilityState");
//   await page.evaluate("somePromise()", { awaitPromise: true });
//   page.close();
import { randomBytes } from "node:crypto";
import http from "node:http";

export class RawCdp {
  static async attach(endpoint, url) {
    const list = await (await fetch(`${endpoint}/json/list`)).json();
    const target = list.find((t) => t.type === "page" && t.url === url);
    if (!target) throw new Error(`no page ${url} among ${list.map((t) => t.url).join(", ")}`);
    const socket = await upgrade(target.webSocketDebuggerUrl);
    return new RawCdp(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.waiting = new Map();
    this.buffer = Buffer.alloc(0);
    this.parts = [];
    socket.on("data", (chunk) => this.receive(chunk));
    socket.on("close", () => {
      for (const { reject } of this.waiting.values()) reject(new Error("the DevTools socket closed"));
      this.waiting.clear();
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    const body = Buffer.from(JSON.stringify({ id, method, params }));
    this.socket.write(frame(body));
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }

  // The expression's value; with awaitPromise, what the promise it makes resolves to.
  async evaluate(expression, { awaitPromise = false } = {}) {
    const answer = await this.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise });
    if (answer.exceptionDetails) throw new Error(answer.exceptionDetails.text);
    return answer.result.value;
  }

  close() {
    this.socket.destroy();
  }

  receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      if (this.buffer.length < 2) return;
      const fin = (this.buffer[0] & 0x80) !== 0;
      const opcode = this.buffer[0] & 0x0f;
      let length = this.buffer[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (this.buffer.length < 4) return;
        length = this.buffer.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) return;
        length = Number(this.buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (this.buffer.length < at + length) return;
      const payload = this.buffer.subarray(at, at + length);
      this.buffer = this.buffer.subarray(at + length);
      if (opcode === 0x8) {
        this.socket.destroy();
        return;
      }
      if (opcode === 0x9) {
        this.socket.write(frame(payload, 0xa));
        continue;
      }
      if (opcode !== 0x1 && opcode !== 0x0) continue;
      this.parts.push(payload);
      if (!fin) continue;
      const message = JSON.parse(Buffer.concat(this.parts).toString("utf8"));
      this.parts = [];
      const waiter = message.id !== undefined && this.waiting.get(message.id);
      if (!waiter) continue;
      this.waiting.delete(message.id);
      if (message.error) waiter.reject(new Error(message.error.message));
      else waiter.resolve(message.result);
    }
  }
}

// A client frame: masked, as the protocol requires of clients.
function frame(payload, opcode = 0x1) {
  const mask = randomBytes(4);
  let head;
  if (payload.length < 126) {
    head = Buffer.from([0x80 | opcode, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 0x80 | 126;
    head.writeUInt16BE(payload.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  const masked = Buffer.alloc(payload.length);
  for (let i = 0; i < payload.length; i++) masked[i] = payload[i] ^ mask[i % 4];
  return Buffer.concat([head, mask, masked]);
}

function upgrade(wsUrl) {
  const url = new URL(wsUrl);
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: url.hostname,
      port: url.port,
      path: url.pathname + url.search,
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
      },
    });
    request.on("upgrade", (response, socket) => resolve(socket));
    request.on("response", (response) => reject(new Error(`no upgrade: HTTP ${response.statusCode}`)));
    request.on("error", reject);
    request.end();
  });
}
