// The terminal page of skyhost serve --web: an 80x25 terminal and one
// WebSocket to the server that carries the caller's bytes, UTF-8 both ways.
// Every key goes out as it is typed (the game's count needs the space bar
// at once); nothing is buffered here.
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
  const status = document.getElementById("status");
  const button = document.getElementById("reconnect");
  const term = new Terminal({
    cols: 80, rows: 25, scrollback: 0, theme,
    fontFamily: '"Skyraid Mono", monospace', fontSize: 16,
    fontWeight: "normal", fontWeightBold: "normal", drawBoldTextInBrightColors: true,
    cursorBlink: false, customGlyphs: false,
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
      term.focus();
    };
    socket.onmessage = received;
    socket.onclose = () => closed(opened);
  }

  term.onData((data) => {
    if (socket !== null && socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
  });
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
    connect();
  });
})();
