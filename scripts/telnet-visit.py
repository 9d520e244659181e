#!/usr/bin/env python3
"""A scripted telnet caller for the package test: signs up on a skyhost
server, enlists a pilot, leaves the game and declines to play again.

Usage: telnet-visit.py HOST PORT NAME PASSWORD
Answers the server's negotiation as a terminal would (terminal type
xterm-256color, window 80x24). Exits 0 when the whole visit went through,
1 with the text received so far when a step timed out.
"""
import re
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31
TTYPE_IS, TTYPE_SEND = 0, 1


class Caller:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.text = ""  # received, telnet commands and colours removed
        self.mark = 0
        self.pending = b""
        self.closed = False

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)

    def answer(self, verb, option):
        if verb == DO:
            reply = WILL if option in (TTYPE, NAWS) else WONT
            self.send(bytes([IAC, reply, option]))
            if option == NAWS:
                self.send(bytes([IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE]))
        elif verb == WILL:
            self.send(bytes([IAC, DO if option in (ECHO, SGA) else DONT, option]))

    def take(self, data):
        data = self.pending + data
        self.pending = b""
        out = bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(data):
                self.pending = data[i:]
                break
            verb = data[i + 1]
            if verb in (DO, DONT, WILL, WONT):
                if i + 2 >= len(data):
                    self.pending = data[i:]
                    break
                self.answer(verb, data[i + 2])
                i += 3
            elif verb == SB:
                end = data.find(bytes([IAC, SE]), i)
                if end < 0:
                    self.pending = data[i:]
                    break
                if data[i + 2:i + 4] == bytes([TTYPE, TTYPE_SEND]):
                    self.send(bytes([IAC, SB, TTYPE, TTYPE_IS]) + b"xterm-256color" +
                              bytes([IAC, SE]))
                i = end + 2
            elif verb == IAC:
                out.append(IAC)
                i += 2
            else:
                i += 2
        text = out.decode("utf-8", errors="replace")
        self.text += re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)

    def wait_for(self, wanted, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            at = self.text.find(wanted, self.mark)
            if at >= 0:
                self.mark = at + len(wanted)
                return
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                sys.exit("timed out waiting for %r; received:\n%s" % (wanted, self.text))
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not data:
                self.closed = True
            self.take(data)

    def wait_closed(self, timeout=30):
        self.sock.settimeout(timeout)
        while self.sock.recv(4096):
            pass


def main():
    host, port, name, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    c = Caller(host, port)
    c.wait_for("Enter your name: ")
    c.send(name + "\r\n")
    c.wait_for("Create it? (Y/N) ")
    c.send("y")
    c.wait_for("Choose a password: ")
    c.send(password + "\r\n")
    c.wait_for("Repeat the password: ")
    c.send(password + "\r\n")
    c.wait_for("Please enter your call sign > ")
    c.send(name + "\r\n")
    for _ in range(4):
        c.wait_for("> ")
        c.send("Quip\r\n")
    c.wait_for("(AF - SRC): ")
    c.send("QUIT\r\n")
    c.wait_for("Play again? (Y/N) ")
    c.send("n")
    c.wait_for("Goodbye!")
    c.wait_closed()
    print("visit done: signed up %s, enlisted, left the game" % name)


main()
