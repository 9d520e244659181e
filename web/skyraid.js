// The terminal page of skyhost serve --web: an 80x25 terminal and one
// WebSocket to the server that carries the caller's bytes, UTF-8 both ways.
// Every key goes out as it is typed (the game's count needs the space bar
// at once); nothing is buffered here.
//
// The terminal's font size follows the window: the largest at which all
// 80 x 25 cells fit in what the keys and the status line leave, set again
// whenever the window changes (a resize, a turn of the phone, the
// on-screen keyboard). On a touch screen a bar of keys below the terminal
// types what a phone has no key for: FIRE is the space bar.
"use strict";
(function () {
  // The sixteen colours of the game, as a colour card of its time shows them.
  const theme = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
  };
  const kMaxFrames = 10000;
  const kReaderSetting = "skyraid.screenReader";
  const status = document.getElementById("status");
  const button = document.getElementById("reconnect");
  const screenBox = document.getElementById("screen");
  const keys = document.getElementById("keys");
  const reader = document.getElementById("reader");
  if (typeof Terminal === "undefined") {  // xterm.js did not come
    status.textContent = "The page did not load whole; please reload it.";
    return;
  }
  const term = new Terminal({
    cols: 80, rows: 25, scrollback: 0, theme,
    fontFamily: '"Skyraid Mono", monospace', fontSize: 16,
    fontWeight: "normal", fontWeightBold: "normal", drawBoldTextInBrightColors: true,
    cursorBlink: false, customGlyphs: false,
    screenReaderMode: readerSetting(),
  });
  const encoder = new TextEncoder();
  let decoder = null;
  let socket = null;
  let tail = "";  // the end of the text received, for the closing message

  // What the tests read: each frame's arrival time and text.
  const frames = [];

  function lastLine() {
    const lines = tail.replace(/\x1b\[[0-9;]*[A-Za-z]/g, "").split(/\r?\n|\r/);
    for (let i = lines.length - 1; i >= 0; i--)
      if (lines[i].trim() !== "") return lines[i].trim();
    return "";
  }

  function received(event) {
    const bytes = new Uint8Array(event.data);
    const text = decoder.decode(bytes, { stream: true });
    if (frames.length < kMaxFrames) frames.push({ t: performance.now(), text });
    tail = (tail + text).slice(-400);
    term.write(bytes);
  }

  // What the caller types, from the keyboard or the keys' bar.
  function send(data) {
    if (socket !== null && socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
  }

  function closed(opened) {
    socket = null;
    if (!opened) {
      status.textContent = "The server cannot be reached; please try again later.";
    } else {
      // The server says why it hangs up (every node busy, too many
      // connections) as its last line before it closes.
      const line = lastLine();
      const reason = /call again|try again|shutting down/i.test(line) ? " " + line : "";
      status.textContent = "The connection is closed." + reason;
    }
    button.hidden = false;
    button.focus();
    fit();
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    let opened = false;
    decoder = new TextDecoder();
    tail = "";
    status.textContent = "Connecting...";
    button.hidden = true;
    socket = new WebSocket(scheme + "//" + location.host + "/ws", "skyraid");
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      opened = true;
      status.textContent = "";
      if (keys.hidden) term.focus();  // a phone's keyboard opens only when asked for
    };
    socket.onmessage = received;
    socket.onclose = () => closed(opened);
  }

  // --- the size -------------------------------------------------------------

  function fits() {
    const r = term.element.querySelector(".xterm-screen").getBoundingClientRect();
    return r.width <= screenBox.clientWidth && r.height <= screenBox.clientHeight;
  }

  function setFontSize(size) {
    if (term.options.fontSize !== size) term.options.fontSize = size;
  }

  // The largest font size, in steps of a quarter pixel, at which the whole
  // screen fits: first scaled from the size now, then corrected by the
  // terminal's own measure (its cells are whole device pixels).
  function fit() {
    if (term.element === undefined) return;
    const width = screenBox.clientWidth, height = screenBox.clientHeight;
    if (width <= 0 || height <= 0) return;
    const r = term.element.querySelector(".xterm-screen").getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return;
    const scale = Math.min(width / r.width, height / r.height);
    let size = Math.max(4, Math.floor(term.options.fontSize * scale * 4) / 4);
    setFontSize(size);
    for (let i = 0; i < 40 && size > 4 && !fits(); i++) setFontSize(size -= 0.25);
    for (let i = 0; i < 40; i++) {
      setFontSize(size + 0.25);
      if (!fits()) break;
      size += 0.25;
    }
    setFontSize(size);
  }

  let fitPending = false;
  function refit() {
    if (fitPending) return;
    fitPending = true;
    requestAnimationFrame(() => {
      fitPending = false;
      fit();
    });
  }

  // --- the keys' bar ----------------------------------------------------------

  // Shown on a touch screen, hidden where there is no touch (a keyboard and
  // a mouse); a first touch shows it too, for screens that do not say.
  function showKeys(show) {
    if (keys.hidden === !show) return;
    keys.hidden = !show;
    refit();
  }
  const coarse = window.matchMedia("(any-pointer: coarse)");
  showKeys(coarse.matches || navigator.maxTouchPoints > 0);
  coarse.addEventListener("change", () => showKeys(coarse.matches || navigator.maxTouchPoints > 0));
  window.addEventListener("pointerdown", (e) => {
    if (e.pointerType === "touch") showKeys(true);
  }, { capture: true, passive: true });

  function textarea() { return term.textarea; }

  // A key of the bar acts when it is touched (the count's shot must not
  // wait for the finger to lift) and leaves the focus where it is, so that
  // an open on-screen keyboard stays open; the keyboard's own key acts on
  // the click, the moment a phone lets a page open its keyboard.
  for (const key of keys.querySelectorAll("button")) {
    const data = key.dataset.send;
    key.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      if (data !== undefined) send(data);
    });
    key.addEventListener("click", (e) => {
      if (data === undefined) {
        if (document.activeElement === textarea()) textarea().blur();
        else term.focus();
      } else if (e.detail === 0) {
        send(data);  // pressed from a keyboard, without a pointer
      }
    });
  }

  // --- the screen reader ----------------------------------------------------

  function readerSetting() {
    try {
      return localStorage.getItem(kReaderSetting) === "1";
    } catch (e) {
      return false;
    }
  }
  reader.checked = readerSetting();
  reader.addEventListener("change", () => {
    term.options.screenReaderMode = reader.checked;
    try {
      localStorage.setItem(kReaderSetting, reader.checked ? "1" : "0");
    } catch (e) { /* not kept: this browser keeps nothing for the page */ }
  });

  term.onData(send);
  button.addEventListener("click", () => {
    term.reset();
    connect();
  });

  window.skyraid = {
    term, frames,
    // The screen as text, one string per row.
    screen() {
      const rows = [];
      const buffer = term.buffer.active;
      for (let y = 0; y < term.rows; y++) {
        const line = buffer.getLine(buffer.viewportY + y);
        rows.push(line ? line.translateToString(true) : "");
      }
      return rows;
    },
    connected() { return socket !== null && socket.readyState === WebSocket.OPEN; },
  };

  document.fonts.load('16px "Skyraid Mono"').catch(() => {}).finally(() => {
    term.open(document.getElementById("terminal"));
    fit();
    window.addEventListener("resize", refit);
    if (window.visualViewport) window.visualViewport.addEventListener("resize", refit);
    new ResizeObserver(refit).observe(screenBox);
    connect();
  });
})();
