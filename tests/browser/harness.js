// What the browser tests share: a scratch game directory, skyhost serve
// with its web page on free loopback ports, and Debian's Chromium driven by
// playwright-core, reading the page's terminal through window.skyraid.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

// Programs named with a folder are taken from here; the door runs in the
// game directory.
const program = (p) => (p.includes("/") ? path.resolve(p) : p);
const SKYHOST = program(process.env.SKYHOST || "skyhost");
const SKYRAID = program(process.env.SKYRAID || "skyraid");
const OUT_DIR = process.env.SKYRAID_BROWSER_OUT || os.tmpdir();

function scratchGame() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "skyraid-web-"));
  execFileSync(SKYHOST, ["init", dir], { stdio: "ignore" });
  return dir;
}

// skyhost serve on free ports; resolves once both are listening.
async function startServer(gameDir, extra = [], env = {}) {
  const args = ["serve", gameDir, "--listen", "127.0.0.1:0", "--web", "127.0.0.1:0",
                "--pause-ms", "0", "--door", SKYRAID, ...extra];
  const child = spawn(SKYHOST, args, { env: { ...process.env, ...env },
                                       stdio: ["ignore", "ignore", "pipe"] });
  const server = { child, game: gameDir, log: "", url: "", telnetPort: 0 };
  child.stderr.on("data", (d) => { server.log += d.toString(); });
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    const web = /web page on (http:\/\/[^ ]+\/)/.exec(server.log);
    const telnet = /listening on 127\.0\.0\.1:(\d+)/.exec(server.log);
    if (web && telnet) {
      server.url = web[1];
      server.telnetPort = Number(telnet[1]);
      return server;
    }
    if (child.exitCode !== null) break;
    await sleep(20);
  }
  child.kill("SIGKILL");
  throw new Error("skyhost serve did not start:\n" + server.log);
}

async function stopServer(server) {
  if (server.child.exitCode !== null) return server.child.exitCode;
  const ended = new Promise((resolve) => server.child.once("exit", (code) => resolve(code)));
  server.child.kill("SIGTERM");
  return ended;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Chromium from the setting SKYRAID_CHROMIUM, or the first on the PATH.
function chromiumPath() {
  if (process.env.SKYRAID_CHROMIUM) return process.env.SKYRAID_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) { /* next */ }
    }
  }
  throw new Error("no chromium on the PATH (Debian's package chromium; or set SKYRAID_CHROMIUM)");
}

// A browser that makes no connection of its own (this machine's network
// refuses them); Playwright gives it a fresh profile.
const kChromiumArgs = ["--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update",
                       "--disable-sync"];
function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: kChromiumArgs });
}

// A page of the game in the browser, and what it shows.
class Player {
  constructor(page) {
    this.page = page;
    this.fetched = 0;   // frames fetched from the page
    this.received = ""; // their text
    this.mark = 0;      // characters of it (colours taken out) looked at by wait()
  }

  // A page of the game in a new window of `browser` (a desktop's, unless
  // `options` say otherwise: a phone's is phoneOptions), or of a context
  // (as the context has it).
  static async open(browser, url, options = { viewport: { width: 1000, height: 700 } }) {
    const page = await browser.newPage(options);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(url);
    await page.waitForFunction(() => window.skyraid !== undefined);
    const p = new Player(page);
    p.errors = errors;
    return p;
  }

  // The text received since the last wait, up to and including `text`
  // (colours taken out); fails after `timeoutMs`.
  async wait(text, timeoutMs = 15000) {
    return (await this.waitAny([text], timeoutMs)).upTo;
  }

  // The same for the first of `texts` to come: { text, upTo }. The frames
  // are fetched as they come and searched here, so that the page's own
  // thread does next to nothing for the test while it receives.
  async waitAny(texts, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const all = this.received.replace(/\x1b\[[0-9;]*[A-Za-z]/g, "").slice(this.mark);
      let best = null;
      for (const text of texts) {
        const at = all.indexOf(text);
        if (at >= 0 && (best === null || at < best.at)) best = { at, text };
      }
      if (best !== null) {
        const upTo = all.slice(0, best.at + best.text.length);
        this.mark += upTo.length;
        return { text: best.text, upTo };
      }
      if (Date.now() > deadline)
        throw new Error(`waited for ${JSON.stringify(texts)}; got ${JSON.stringify(all.slice(-800))}`);
      await sleep(20);
      const more = await this.page.evaluate((from) => window.skyraid.frames.slice(from)
        .map((f) => f.text), this.fetched);
      this.fetched += more.length;
      this.received += more.join("");
    }
  }

  async type(text) { await this.page.keyboard.type(text); }
  async line(text) {
    await this.page.keyboard.type(text);
    await this.page.keyboard.press("Enter");
  }
  async key(name) { await this.page.keyboard.press(name); }
  async status() { return (await this.page.textContent("#status")) || ""; }
  async frames() { return this.page.evaluate(() => window.skyraid.frames); }
  async screen() { return this.page.evaluate(() => window.skyraid.screen()); }
}

// A phone: touch, three device pixels a CSS pixel, held upright or turned.
function phoneOptions(width = 390, height = 844) {
  return { viewport: { width, height }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
}

async function signUp(p, name) {
  await p.wait("Enter your name: ");
  await p.line(name);
  await p.wait("Create it? (Y/N) ");
  await p.type("y");
  await p.wait("Choose a password: ");
  await p.line(name + "-password");
  await p.wait("Repeat the password: ");
  await p.line(name + "-password");
}

async function enlist(p, callSign) {
  await p.wait("Please enter your call sign > ");
  await p.line(callSign);
  for (let i = 0; i < 4; i++) {
    await p.wait("> ");
    await p.line("Quip " + i);
  }
  await p.wait("(AF - SRC): ");
}

// ATTACK against one MIG, to the fight's first command prompt.
async function attackOneMig(p) {
  await p.line("ATTACK");
  await p.wait("Fight how many MIGS? ");
  await p.line("1");
  await p.wait("Command: ");
}

// One 16-bit field of an account file, -1 when the file is shorter.
function recordField(gameDir, account, offset) {
  const file = path.join(gameDir, "USERS", String(account).padStart(8, "0") + ".ACC");
  let acc;
  try {
    acc = fs.readFileSync(file);
  } catch (e) {
    return -1;
  }
  return acc.length < offset + 2 ? -1 : acc.readInt16LE(offset);
}

async function waitFor(check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return true;
    await sleep(50);
  }
  return false;
}

const kMigFightsLeft = 396;

module.exports = { scratchGame, startServer, stopServer, chromiumPath, kChromiumArgs, launchBrowser,
                   Player, phoneOptions, signUp, enlist, attackOneMig, recordField, waitFor, sleep,
                   kMigFightsLeft, OUT_DIR };
