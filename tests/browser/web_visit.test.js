// The game in a real browser: Debian's Chromium opens skyhost's web page and
// plays as a caller would, typing into the terminal.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert");
const path = require("node:path");
const h = require("./harness.js");

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

// How many pixels of each cell (row, column) of a screenshot of the page
// are near `colour` (#rrggbb) and how many are lit at all, decoded by the
// browser on a blank page of its own.
async function cellPixels(png, box, cells) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(async ([data, box, cells]) => {
      const image = new Image();
      image.src = "data:image/png;base64," + data;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const g = canvas.getContext("2d");
      g.drawImage(image, 0, 0);
      const w = box.width / 80, hgt = box.height / 25;
      return cells.map(({ row, col, colour }) => {
        const want = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
        const x = Math.ceil(box.x + col * w), y = Math.ceil(box.y + row * hgt);
        const px = g.getImageData(x, y, Math.floor(w) - 1, Math.floor(hgt) - 1).data;
        let near = 0, lit = 0;
        for (let i = 0; i < px.length; i += 4) {
          const d = Math.hypot(px[i] - want[0], px[i + 1] - want[1], px[i + 2] - want[2]);
          if (d < 60) near++;
          if (px[i] + px[i + 1] + px[i + 2] > 60) lit++;
        }
        return { row, col, colour, near, lit };
      });
    }, [png.toString("base64"), box, cells]);
  } finally {
    await page.close();
  }
}

// One exchange at the combat prompt, fired with the space bar as soon as
// the target number is on the screen.
async function exchange(p) {
  await p.line("Fight");
  const prompt = await p.wait("Hit any key to continue....");
  const at = prompt.indexOf("at the number ");
  assert.notStrictEqual(at, -1, prompt);
  const number = prompt.substr(at + 14, 1);
  await p.type("k");
  await p.wait(number + ".");
  await p.type(" ");
  return p.wait("hit points left.");
}

test("a visit: sign-up, the banner's colours, ATTACK fired with the space bar, QUIT", async () => {
  const game = h.scratchGame();
  const server = await h.startServer(game, [], { SKYRAID_SEED: "1" });
  try {
    const p = await h.Player.open(browser, server.url);
    await h.signUp(p, "Maria");
    const banner = await p.wait("Please enter your call sign > ");
    assert.match(banner, /\u2500\u2550\u2550\u2550/, "box drawing arrives as UTF-8");
    await h.sleep(100);  // the terminal paints on its next frame
    const shot = await p.page.screenshot({ path: path.join(h.OUT_DIR, "web_banner.png") });
    const box = await p.page.locator(".xterm-screen").boundingBox();
    const cells = await cellPixels(shot, box, [
      { row: 0, col: 10, colour: "#5555ff" },  // the rule: bright blue
      { row: 1, col: 4, colour: "#ffffff" },   // "Sky-Raid": bright white
      { row: 2, col: 70, colour: "#5555ff" },
      { row: 12, col: 40, colour: "#000000" }, // nothing written there
    ]);
    for (const c of cells.slice(0, 3)) assert.ok(c.near >= 3, JSON.stringify(c));
    assert.strictEqual(cells[3].lit, 0, JSON.stringify(cells[3]));
    // Isolated from other sites, which also gives the page its clock uncoarsened.
    assert.ok(await p.page.evaluate(() => crossOriginIsolated));
    assert.strictEqual((await p.screen())[1].trim(),
                       "Sky-Raid Version 1.9 online fighter game for Vantor BBs's....");

    await p.line("Maverick");
    for (let i = 0; i < 4; i++) {
      await p.wait("> ");
      await p.line("Quip " + i);
    }
    await p.wait("(AF - SRC): ");
    await h.attackOneMig(p);
    const shotText = await exchange(p);
    assert.ok(!shotText.includes("You have to fire"), shotText);
    // Away from the MIG, then off to the BBS.
    let where = await p.waitAny(["Command: ", "(AF - SRC): "]);
    for (let i = 0; i < 20 && where.text === "Command: "; i++) {
      await p.line("RUN");
      where = await p.waitAny(["Command: ", "(AF - SRC): "]);
    }
    assert.strictEqual(where.text, "(AF - SRC): ", where.upTo);
    await p.line("QUIT");
    await p.wait("Returning you to the bbs.");
    await p.wait("Play again? (Y/N) ");
    await p.type("n");
    assert.ok(await h.waitFor(async () => (await p.status()).startsWith("The connection is closed")));
    assert.strictEqual(h.recordField(game, 1, h.kMigFightsLeft), 9, "the fight is in the account");
    assert.deepStrictEqual(p.errors, []);
    assert.match(server.log, /node 1: session start, user "Maria" .* from 127\.0\.0\.1, ANSI, utf8/);
  } finally {
    await h.stopServer(server);
  }
});

// The page's clock on the count: every frame that ends in a dot, from the
// key that starts a count to its end, held fire through.
test("the count's dots arrive in the page 5 ms apart", async (t) => {
  const game = h.scratchGame();
  const server = await h.startServer(game, [], { SKYRAID_SEED: "3" });
  try {
    const p = await h.Player.open(browser, server.url);
    await h.signUp(p, "Dora");
    await h.enlist(p, "Dotter");
    await h.attackOneMig(p);
    const spacings = [];
    for (let exchanges = 0; exchanges < 3; exchanges++) {
      if (exchanges > 0) await p.wait("Command: ");
      await p.line("Fight");
      await p.wait("Hit any key to continue....");
      const from = (await p.frames()).length;
      await p.type("k");
      await h.sleep(600);  // the count (under 300 ms) runs with the page left alone
      await p.wait("hit points left.");
      const dots = (await p.frames()).slice(from).filter((f) => /^(\x1b\[[0-9;]*m|\d)*\.$/.test(f.text));
      for (let i = 1; i < dots.length; i++) spacings.push(dots[i].t - dots[i - 1].t);
    }
    spacings.sort((a, b) => a - b);
    assert.ok(spacings.length >= 100, `${spacings.length} spacings`);
    const median = spacings[Math.floor(spacings.length / 2)];
    const met = Math.abs(median - 5) <= 0.15;
    t.diagnostic(`median dot spacing ${median.toFixed(3)} ms of ${spacings.length}, ` +
                 `target within 3 % of 5 ms: ${met ? "met" : "missed"}`);
    // Dots held back and sent together would arrive well under a
    // millisecond apart. How close the spacing comes to 5 ms depends on the
    // machine's load: bench/bench_web_dots.sh holds that target.
    assert.ok(median > 1, `median ${median} ms of ${spacings.length}: the dots came in batches`);
    if (process.env.SKYRAID_DOTS_TARGET === "1") assert.ok(met, `median ${median} ms`);
  } finally {
    await h.stopServer(server);
  }
});

test("closing the tab in a fight saves the pilot, as a hang-up does", async () => {
  const game = h.scratchGame();
  const server = await h.startServer(game, [], { SKYRAID_SEED: "1" });
  try {
    const p = await h.Player.open(browser, server.url);
    await h.signUp(p, "Tabby");
    await h.enlist(p, "Closer");
    await h.attackOneMig(p);
    await p.page.close();
    assert.ok(await h.waitFor(() => h.recordField(game, 1, h.kMigFightsLeft) === 9),
              "the fight was saved");
    assert.ok(await h.waitFor(() => /"Tabby" left/.test(server.log)), server.log);
    assert.match(server.log, /node 1: caller gone/);
    assert.match(server.log, /node 1: end order to the door \(caller gone/);
  } finally {
    await h.stopServer(server);
  }
});

test("a page of another site cannot open the game's WebSocket", async () => {
  const game = h.scratchGame();
  const server = await h.startServer(game);
  try {
    const page = await browser.newPage();
    // A page the browser believes comes from elsewhere, which tries the
    // server's WebSocket as a caller's own page would.
    await page.route("http://elsewhere.test/**", (route) => route.fulfill({
      contentType: "text/html", body: "<!DOCTYPE html><title>elsewhere</title>" }));
    await page.goto("http://elsewhere.test/");
    const wsUrl = server.url.replace("http:", "ws:") + "ws";
    const result = await page.evaluate((url) => new Promise((resolve) => {
      const ws = new WebSocket(url, "skyraid");
      ws.onopen = () => resolve("open");
      ws.onclose = () => resolve("closed");
    }), wsUrl);
    assert.strictEqual(result, "closed");
    // The game's own page gets in.
    const p = await h.Player.open(browser, server.url);
    await p.wait("Enter your name: ");
    await page.close();
    await p.page.close();
  } finally {
    await h.stopServer(server);
  }
});

test("every node busy: the page says so, and Reconnect gets in once one is free", async () => {
  const game = h.scratchGame();
  const server = await h.startServer(game, ["--nodes", "1"]);
  try {
    const first = await h.Player.open(browser, server.url);
    await h.signUp(first, "Ada");
    await h.enlist(first, "Alone");
    const second = await h.Player.open(browser, server.url);
    await second.wait("All nodes are busy; please call again later.");
    assert.ok(await h.waitFor(async () => (await second.status()) ===
      "The connection is closed. All nodes are busy; please call again later."),
              await second.status());
    assert.ok(await second.page.isVisible("#reconnect"));
    await first.line("QUIT");
    await first.wait("Play again? (Y/N) ");
    await first.type("n");
    await second.page.click("#reconnect");
    await second.wait("Enter your name: ");
    assert.strictEqual(await second.status(), "");
    await first.page.close();
    await second.page.close();
  } finally {
    await h.stopServer(server);
  }
});

test("the server gone: the page says it cannot be reached", async () => {
  const game = h.scratchGame();
  const server = await h.startServer(game);
  const p = await h.Player.open(browser, server.url);
  await p.wait("Enter your name: ");
  assert.strictEqual(await h.stopServer(server), 0);
  assert.ok(await h.waitFor(async () => (await p.status()).startsWith("The connection is closed")));
  await p.page.click("#reconnect");
  assert.ok(await h.waitFor(async () => (await p.status()) ===
    "The server cannot be reached; please try again later."), await p.status());
  await p.page.close();
});
