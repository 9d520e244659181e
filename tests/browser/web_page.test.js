// The page on a phone and on the wire, in Debian's Chromium: the terminal
// fits every screen (a phone held upright or turned, a desktop), the game
// is played with the keys' bar alone, a screen reader reads it, it can be
// installed, and what a first and a second visit cost on the wire.
"use strict";
const { test, before, after, beforeEach, afterEach } = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const h = require("./harness.js");

// Each test has a server of its own: a browser's connections count
// against its address, as every caller's do.
let browser, server;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });
beforeEach(async () => { server = await h.startServer(h.scratchGame(), [], { SKYRAID_SEED: "1" }); });
afterEach(async () => { await h.stopServer(server); });

// Where the terminal is and what room it had, in CSS pixels.
async function layout(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width,
               height: r.height };
    };
    const keys = document.getElementById("keys");
    return {
      screen: box(document.querySelector(".xterm-screen")),
      room: box(document.getElementById("screen")),
      keys: keys.hidden ? null : box(keys),
      fontSize: window.skyraid.term.options.fontSize,
      cols: window.skyraid.term.cols, rows: window.skyraid.term.rows,
      width: innerWidth, height: innerHeight,
    };
  });
}

// All 80 x 25 cells in the window, above the keys, at the largest size
// that fits (within a quarter pixel of the font: the screen fills its room
// across or down, but for less than a cell), and text of at least
// `minText` CSS pixels.
function assertFits(l, minText, what) {
  const s = l.screen, info = `${what}: ${JSON.stringify(l)}`;
  assert.strictEqual(l.cols, 80, info);
  assert.strictEqual(l.rows, 25, info);
  assert.ok(s.left >= 0 && s.top >= 0 && s.right <= l.width && s.bottom <= l.height, info);
  assert.ok(s.right <= l.room.right + 0.5 && s.bottom <= l.room.bottom + 0.5, info);
  if (l.keys) assert.ok(s.bottom <= l.keys.top, info);
  const cellWidth = s.width / 80, cellHeight = s.height / 25;
  assert.ok(l.room.width - s.width < 2 * cellWidth || l.room.height - s.height < 2 * cellHeight,
            info);
  assert.ok(l.fontSize >= minText && cellHeight >= minText, info);
}

// The page of a new window, connected and showing the greeting.
async function greeted(options) {
  const p = await h.Player.open(browser, server.url, options);
  await p.wait("Enter your name: ");
  return p;
}

test("the terminal fits a phone held upright or turned, and a desktop", async () => {
  const cases = [
    { what: "phone upright", options: h.phoneOptions(390, 844), minText: 7, keys: true },
    { what: "phone turned", options: h.phoneOptions(844, 390), minText: 9, keys: true },
    { what: "desktop", options: { viewport: { width: 1280, height: 800 } }, minText: 14, keys: false },
  ];
  for (const c of cases) {
    const p = await greeted(c.options);
    const l = await layout(p.page);
    assertFits(l, c.minText, c.what);
    assert.strictEqual(l.keys !== null, c.keys, `${c.what}: the keys' bar`);
    // The greeting is where it belongs, all of it.
    assert.strictEqual((await p.screen())[1].trim(), "Welcome to Sky-Raid.");
    await p.page.screenshot({ path: path.join(h.OUT_DIR, `web_fit_${c.what.replace(" ", "_")}.png`) });
    await p.page.close();
  }
});

test("turning the phone refits the terminal, and turning it back", async () => {
  const p = await greeted(h.phoneOptions(390, 844));
  const upright = await layout(p.page);
  await p.page.setViewportSize({ width: 844, height: 390 });
  assert.ok(await h.waitFor(async () => (await layout(p.page)).fontSize !== upright.fontSize));
  await h.sleep(100);
  const turned = await layout(p.page);
  assertFits(turned, 9, "turned");
  await p.page.setViewportSize({ width: 390, height: 844 });
  assert.ok(await h.waitFor(async () => (await layout(p.page)).fontSize === upright.fontSize));
  assertFits(await layout(p.page), 7, "upright again");
  await p.page.close();
});

// A key of the bar, by its name, touched.
function tap(p, name) {
  return p.page.getByRole("button", { name, exact: true }).tap();
}

// Text as a phone's on-screen keyboard gives it (no key events), then the
// bar's Enter.
async function typed(p, text) {
  await p.page.keyboard.insertText(text);
  await tap(p, "Enter");
}

test("a visit with the touch keys alone: sign-up, ATTACK fired with FIRE, QUIT", async () => {
  const p = await h.Player.open(browser, server.url, h.phoneOptions(844, 390));
  await p.wait("Enter your name: ");
  // Nothing has the focus until the keyboard's key asks for it.
  assert.strictEqual(await p.page.evaluate(() => document.activeElement.tagName), "BODY");
  await tap(p, "Keyboard");
  assert.ok(await p.page.evaluate(() => document.activeElement === window.skyraid.term.textarea));
  await typed(p, "Thumb");
  await p.wait("Create it? (Y/N) ");
  await tap(p, "Y");
  await p.wait("Choose a password: ");
  await typed(p, "thumb-password");
  await p.wait("Repeat the password: ");
  await typed(p, "thumb-password");
  await p.wait("Please enter your call sign > ");
  await typed(p, "Fingers");
  for (let i = 0; i < 4; i++) {
    await p.wait("> ");
    await typed(p, "Quip " + i);
  }
  await p.wait("(AF - SRC): ");
  // The bar's keys leave the on-screen keyboard open.
  assert.ok(await p.page.evaluate(() => document.activeElement === window.skyraid.term.textarea));
  await typed(p, "ATTACK");
  await p.wait("Fight how many MIGS? ");
  await typed(p, "1");
  await p.wait("Command: ");
  await typed(p, "Fight");
  const prompt = await p.wait("Hit any key to continue....");
  const at = prompt.indexOf("at the number ");
  assert.notStrictEqual(at, -1, prompt);
  const number = prompt.substr(at + 14, 1);
  await tap(p, "N");  // any key starts the count
  await p.wait(number + ".");
  await tap(p, "Fire (space)");
  const shot = await p.wait("hit points left.");
  assert.ok(!shot.includes("You have to fire"), shot);
  let where = await p.waitAny(["Command: ", "(AF - SRC): "]);
  for (let i = 0; i < 20 && where.text === "Command: "; i++) {
    await typed(p, "RUN");
    where = await p.waitAny(["Command: ", "(AF - SRC): "]);
  }
  assert.strictEqual(where.text, "(AF - SRC): ", where.upTo);
  await typed(p, "QUIT");
  await p.wait("Play again? (Y/N) ");
  await tap(p, "N");
  assert.ok(await h.waitFor(async () => (await p.status()).startsWith("The connection is closed")));
  assert.strictEqual(h.recordField(server.game, 1, h.kMigFightsLeft), 9,
                     "the fight is in the account");
  assert.deepStrictEqual(p.errors, []);
  await p.page.close();
});

// What the terminal's text is to a screen reader: the names in the page's
// accessibility tree.
async function readable(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  await cdp.detach();
  return nodes.map((n) => (n.name && n.name.value) || "").join("\n");
}

test("the screen reader's switch puts the greeting in the accessibility tree, and is kept", async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  try {
    const first = await h.Player.open(context, server.url);
    await first.wait("Enter your name: ");
    assert.ok(!(await readable(first.page)).includes("Welcome to Sky-Raid."));
    await first.page.getByLabel("Screen reader").check();
    assert.ok(await h.waitFor(async () => (await readable(first.page)).includes("Welcome to Sky-Raid.")));
    await first.page.close();
    // The next visit has it on from the start.
    const again = await h.Player.open(context, server.url);
    await again.wait("Enter your name: ");
    assert.ok(await again.page.getByLabel("Screen reader").isChecked());
    assert.ok(await h.waitFor(async () => (await readable(again.page)).includes("Enter your name:")));
    await again.page.close();
  } finally {
    await context.close();
  }
});

test("the page can be installed: its manifest, icons and favicon", async () => {
  // A profile of its own: an incognito window installs nothing.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "skyraid-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: h.chromiumPath(), headless: true, args: h.kChromiumArgs,
    viewport: { width: 1000, height: 700 },
  });
  try {
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.skyraid && window.skyraid.connected());
    const cdp = await context.newCDPSession(page);
    const manifest = await cdp.send("Page.getAppManifest");
    assert.deepStrictEqual(manifest.errors, []);
    const data = JSON.parse(manifest.data);
    assert.strictEqual(data.display, "fullscreen");
    assert.deepStrictEqual(data.icons.map((i) => i.sizes), ["192x192", "512x512"]);
    assert.ok(await h.waitFor(async () =>
      (await cdp.send("Page.getInstallabilityErrors")).installabilityErrors.length === 0));
    for (const icon of [...data.icons.map((i) => i.src), "favicon.ico"]) {
      const r = await page.request.get(new URL(icon, server.url).href);
      assert.strictEqual(r.status(), 200, icon);
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
});

// The bytes of every response a visit brings over the wire, as Chromium
// counts them (headers and the body as sent), up to the greeting.
async function visitBytes(context) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  const urls = {}, sizes = [];
  cdp.on("Network.responseReceived", (e) => { urls[e.requestId] = e.response.url; });
  cdp.on("Network.loadingFinished", (e) => {
    sizes.push({ url: (urls[e.requestId] || "").replace(server.url, "/"), bytes: e.encodedDataLength });
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.skyraid && window.skyraid.connected());
  const p = new h.Player(page);
  await p.wait("Enter your name: ");
  await h.sleep(200);  // the favicon comes after the load
  await page.close();
  return { total: sizes.reduce((a, s) => a + s.bytes, 0), sizes };
}

test("a first visit costs at most 150 kB on the wire, a second at most 10 kB", async (t) => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  try {
    const cold = await visitBytes(context);
    const second = await visitBytes(context);
    const kB = (n) => (n / 1000).toFixed(1) + " kB";
    t.diagnostic(`first visit ${kB(cold.total)} in ${cold.sizes.length} responses ` +
                 `(target 150 kB: ${cold.total <= 150000 ? "met" : "missed"}): ` +
                 cold.sizes.map((s) => `${s.url} ${s.bytes}`).join(", "));
    t.diagnostic(`second visit ${kB(second.total)} in ${second.sizes.length} responses ` +
                 `(target 10 kB: ${second.total <= 10000 ? "met" : "missed"}): ` +
                 second.sizes.map((s) => `${s.url} ${s.bytes}`).join(", "));
    assert.ok(cold.total <= 150000, kB(cold.total));
    assert.ok(second.total <= 10000, kB(second.total));
    // The second time only the page itself is asked for again; every file
    // it names comes from the browser's cache.
    assert.deepStrictEqual(second.sizes.filter((s) => s.bytes > 0).map((s) => s.url), ["/"]);
  } finally {
    await context.close();
  }
});
