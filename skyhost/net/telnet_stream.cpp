#include "skyhost/net/telnet_stream.h"

#include <libtelnet.h>

#include <cassert>
#include <memory>
#include <string>

namespace skyhost {

namespace {

// What the host's own server offers and asks for (negotiated); on a BBS's
// socket nothing is negotiated (libtelnet's proxy mode).
const telnet_telopt_t kServerOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0}};

const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};

// One caller's telnet: libtelnet's state, freed with the caller's protocol.
struct Telnet {
    Telnet(Caller& caller, TelnetMode m) : c(caller), mode(m) {}
    ~Telnet() {
        if (t) telnet_free(t);
    }
    Telnet(const Telnet&) = delete;
    Telnet& operator=(const Telnet&) = delete;
    Caller& c;  // the caller it is part of, which outlives it
    TelnetMode mode;
    telnet_t* t = nullptr;
    int type_requests = 0;  // TTYPE SENDs so far
};

void telnet_event(telnet_t*, telnet_event_t* ev, void* user) {
    Telnet& tn = *static_cast<Telnet*>(user);
    Caller& c = tn.c;
    switch (ev->type) {
        case TELNET_EV_DATA:
            caller_input(c, reinterpret_cast<const unsigned char*>(ev->data.buffer), ev->data.size);
            break;
        case TELNET_EV_SEND:
            caller_queue(c, ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_WILL:
            // A client that says WILL and WONT over and over is asked a few
            // times only.
            if (tn.mode == TelnetMode::negotiated && ev->neg.telopt == TELNET_TELOPT_TTYPE &&
                tn.type_requests++ < kMaxTerminalTypeRequests)
                telnet_ttype_send(tn.t);
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name != nullptr)
                c.terminal_type = std::string(ev->ttype.name).substr(0, kMaxTerminalType);
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
                const unsigned char* b = reinterpret_cast<const unsigned char*>(ev->sub.buffer);
                c.width = terminal_side((b[0] << 8) | b[1], c.width);
                c.height = terminal_side((b[2] << 8) | b[3], c.height);
            }
            break;
        default:  // other commands are dropped; nothing reaches the door
            break;
    }
}

void send_bytes(Telnet& tn, std::string& bytes) {
    if (tn.mode == TelnetMode::negotiated) {
        telnet_send(tn.t, bytes.data(), bytes.size());  // escapes 0xFF
        return;
    }
    for (char& ch : bytes)
        if (static_cast<unsigned char>(ch) == 0xFF) ch = ' ';
    caller_queue(tn.c, bytes.data(), bytes.size());
}

// The host's offers and questions, in one piece.
void negotiate(Caller& c, Telnet& tn) {
    Batch batch(c);
    telnet_negotiate(tn.t, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(tn.t, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(tn.t, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(tn.t, TELNET_DO, TELNET_TELOPT_TTYPE);
}

}  // namespace

void telnet_attach(Caller& c, int fd, TelnetMode mode) {
    assert(!c.protocol.receive && c.in_watch == 0);
    auto tn = std::make_shared<Telnet>(c, mode);
    bool negotiated = mode == TelnetMode::negotiated;
    tn->t = telnet_init(negotiated ? kServerOptions : kNoOptions, telnet_event,
                        negotiated ? 0 : TELNET_FLAG_PROXY, tn.get());
    c.protocol.receive = [tn](Caller&, const unsigned char* data, size_t n) {
        telnet_recv(tn->t, reinterpret_cast<const char*>(data), n);
    };
    c.protocol.send = [tn](Caller&, std::string& bytes) { send_bytes(*tn, bytes); };
    caller_attach(c, CallerKind::stream, fd, fd);
    if (negotiated) negotiate(c, *tn);
}

}  // namespace skyhost
