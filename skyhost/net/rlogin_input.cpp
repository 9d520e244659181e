/*
 * Splits a client's byte stream into keys and window sizes, wherever the chunks happen to cut it.
 * The receive hook applies the sizes before it passes on the keys, so keys that came ahead of a
 * resize in the same chunk already meet the new size.
 */
#include "skyhost/net/rlogin_input.h"

#include <memory>

namespace skyhost {

namespace {

const unsigned char kMagic[4] = {0xFF, 0xFF, 's', 's'};

// How many bytes from `p` (of `left`) agree with the start of a control:
// 4 when the magic is whole.
size_t magic_match(const unsigned char* p, size_t left) {
    size_t k = 0;
    while (k < 4 && k < left && p[k] == kMagic[k])
        k++;
    return k;
}

int be16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}

}  // namespace

void rlogin_input(std::string& held, const unsigned char* data, size_t n, std::string& keys,
                  std::vector<WindowSize>& sizes) {
    std::string bytes = held;
    // Emptied at once, so that only another cut-off refills it and no byte is read twice.
    held.clear();
    bytes.append(reinterpret_cast<const char*>(data), n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size(), i = 0;
    while (i < size) {
        if (p[i] != 0xFF) {
            size_t run = i;
            while (run < size && p[run] != 0xFF)
                run++;
            keys.append(bytes, i, run - i);
            i = run;
            continue;
        }
        // A chunk ending in 0xFF 0xFF 's' gives matched = left = 3 and waits; so does a lone final
        // 0xFF, key or not.
        size_t left = size - i, matched = magic_match(p + i, left);
        if (matched == left || (matched == 4 && left < kWindowControlSize)) {
            held.assign(bytes, i, left);  // cut off: the rest comes with the next chunk
            return;
        }
        if (matched < 4) {
            // Just one byte goes, as the next may start a control: in 0xFF 0xFF 0xFF 's' 's' the
            // second does.
            keys += static_cast<char>(p[i++]);
            continue;
        }
        WindowSize w;
        w.rows = be16(p + i + 4);
        w.columns = be16(p + i + 6);
        sizes.push_back(w);
        i += kWindowControlSize;
    }
}

CallerProtocol rlogin_protocol() {
    CallerProtocol p;
    // Made anew per call, so that two protocols never mix their cut-off bytes.
    auto held = std::make_shared<std::string>();  // a control the last chunk cut off
    p.receive = [held](Caller& c, const unsigned char* data, size_t n) {
        std::string keys;
        std::vector<WindowSize> sizes;
        rlogin_input(*held, data, n, keys, sizes);
        for (const WindowSize& w : sizes) {
            c.width = terminal_side(w.columns, c.width);
            c.height = terminal_side(w.rows, c.height);
        }
        if (!keys.empty())
            caller_input(c, reinterpret_cast<const unsigned char*>(keys.data()), keys.size());
    };
    return p;
}

}  // namespace skyhost
