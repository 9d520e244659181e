// A WebSocket caller of skyhost's web port for the tests and benchmarks:
// the handshake a browser sends (with its Origin), binary frames masked as
// a browser masks them, and the frames received with their arrival times.
// Written plainly over a socket so that a test can also send what no
// browser sends (a frame that never ends, one too long).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class WebSocketClient {
  public:
    using Clock = std::chrono::steady_clock;
    struct Frame {
        Clock::time_point at;
        std::string payload;
    };
    // Connects from the loopback address `source` ("" for any) and asks for
    // the game's protocol with `origin` ("" for the page's own:
    // http://127.0.0.1:PORT; "-" for none). `receive_buffer`: SO_RCVBUF
    // when not 0; `headers`: more request header lines, each ending in CR LF.
    explicit WebSocketClient(int port, const std::string& origin = "",
                             const std::string& source = "", int receive_buffer = 0,
                             const std::string& headers = "");
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    bool open() const { return status_ == 101; }
    int status() const { return status_; }  // the handshake's HTTP status, 0 when none came
    int fd() const { return fd_; }
    // One binary frame.
    void send(const std::string& bytes);
    // One frame of any kind: `opcode` (2 binary, 0 a continuation), FIN or
    // not, masked as a browser masks them or not.
    void send_frame(int opcode, bool fin, const std::string& payload, bool masked = true);
    void line(const std::string& text) { send(text + "\r"); }
    // A frame header announcing `length` bytes, and nothing after it.
    void send_header(uint64_t length);
    void send_raw(const std::string& bytes);
    // The text received since the last wait, up to and including `wanted`
    // (colours taken out when strip_colour); "" after the time-out or when
    // the server closed. arrival() is when the frame that completed it came.
    std::string wait_for(const std::string& wanted, int timeout_ms = 15000);
    Clock::time_point arrival() const { return arrival_; }
    bool closed_by_server(int timeout_ms);
    void hang_up();

    bool strip_colour = false;
    std::vector<Frame> frames;  // every data frame, as it came
    int close_code = 0;         // of the server's close frame

  private:
    bool pump(int timeout_ms);
    void take_frames();
    int fd_ = -1;
    int status_ = 0;
    bool eof_ = false;
    std::string in_, text_;
    size_t mark_ = 0;
    Clock::time_point arrival_;
};
