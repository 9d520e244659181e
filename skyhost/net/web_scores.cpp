// The public scoreboard (web_scores.h): the answers made from what the
// reader gives, and when the reader is asked again.
#include "skyhost/net/web_scores.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace skyhost {

namespace {

// The sixteen colours, as the terminal page's theme has them.
const char* const kPalette[16] = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};

// Escapes for element text and for quoted attribute values alike, which is why both quote marks
// are covered; screen_html and attribute both rely on it.
void html_char(std::string& out, char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters other than newline are dropped. The cast matters where char is
            // signed: a UTF-8 byte such as 0xC3 would be negative there, fail the comparison and
            // vanish.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\n') out += c;
    }
}

// What an SGR sequence's parameters do to the colour of what follows.
struct Pen {
    int colour = 7;  // 0..7
    bool bright = false, blink = false;
    bool operator==(const Pen& o) const {
        return colour == o.colour && bright == o.bright && blink == o.blink;
    }
};

// Parameters act from left to right on the pen as it stands, so "0;1;31" resets, brightens, then
// picks colour 1. An empty parameter counts as 0, so an empty list resets too; numbers not tested
// here, such as backgrounds, change nothing.
void apply_sgr(const std::string& params, Pen& pen) {
    size_t at = 0;
    do {
        size_t end = params.find(';', at);
        std::string p = params.substr(at, end == std::string::npos ? std::string::npos : end - at);
        int n = p.empty() ? 0 : atoi(p.c_str());
        if (n == 0) pen = Pen{};
        if (n == 1) pen.bright = true;
        if (n == 5) pen.blink = true;
        if (n >= 30 && n <= 37) pen.colour = n - 30;
        at = end == std::string::npos ? end : end + 1;
    } while (at != std::string::npos);
}

// The screen as spans of one class each: "fN" for colour N (0..15), and
// "blink".
std::string screen_html(const std::string& screen) {
    std::string out;
    // `pen` is what the sequences have set so far, `open` the style of the span last written.
    // Comparing them only when a character is due keeps several sequences in a row from leaving
    // empty spans.
    Pen pen, open;
    bool in_span = false;
    for (size_t i = 0; i < screen.size(); i++) {
        if (screen[i] == '\033') {
            size_t end = i + 1;
            if (end < screen.size() && screen[end] == '[') {
                end++;
                while (end < screen.size() && (screen[end] < 0x40 || screen[end] > 0x7E))
                    end++;
                // For "\033[1;31m" at i = 0, `end` stops at 6 and the parameters are the 4
                // characters from 2, "1;31". A sequence cut off by the end of the screen leaves
                // the pen alone.
                if (end < screen.size() && screen[end] == 'm')
                    apply_sgr(screen.substr(i + 2, end - i - 2), pen);
            }
            i = end;  // any other sequence is dropped whole
            continue;
        }
        // A newline shows no colour, so it never opens a span.
        if (screen[i] != '\n' && (!in_span || !(pen == open))) {
            if (in_span) out += "</span>";
            // Bright moves a colour to the palette's upper half: colour 1 becomes f9.
            out += "<span class=\"f" + std::to_string(pen.colour + (pen.bright ? 8 : 0)) +
                   (pen.blink ? " blink" : "") + "\">";
            open = pen;
            in_span = true;
        }
        html_char(out, screen[i]);
    }
    if (in_span) out += "</span>";
    return out;
}

void json_string(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string attribute(const std::string& text) {
    std::string out;
    for (char c : text)
        html_char(out, c);
    return out;
}

}  // namespace

std::string scores_html(const Scores& s, const std::string& icon, const std::string& font) {
    // In the font size, 16px is the two side margins of the pre: a window 408px wide gives (408 -
    // 16) / 49 = 8px, and from 800px on the 16px cap holds.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Sky-Raid: the pilots</title>\n"
        "<link rel=\"icon\" href=\"" +
        attribute(icon) +
        "\" type=\"image/png\">\n<style>\n"
        "@font-face { font-family: \"Skyraid Mono\"; src: url(\"" +
        attribute(font) +
        "\") format(\"woff2\"); }\n"
        "body { margin: 0; background: #000; color: #aaa; }\n"
        "pre { margin: 8px; font: min(16px, calc((100vw - 16px) / 49)) \"Skyraid Mono\", "
        "monospace; line-height: 1.2; }\n"
        "@keyframes blink { 50% { opacity: 0; } }\n"
        ".blink { animation: blink 1s step-end infinite; }\n";
    // These class names must match the numbers screen_html writes.
    for (int i = 0; i < 16; i++)
        page += ".f" + std::to_string(i) + " { color: " + kPalette[i] + "; }\n";
    page +=
        "</style>\n</head>\n<body>\n<pre>\n" + screen_html(s.screen) + "</pre>\n</body>\n</html>\n";
    return page;
}

std::string scores_json(const Scores& s) {
    std::string out = "{\"pilots\":[";
    for (size_t i = 0; i < s.pilots.size(); i++) {
        const ScoresPilot& p = s.pilots[i];
        out += i == 0 ? "\n" : ",\n";
        out += "{\"call_sign\":";
        json_string(out, p.call_sign);
        out += ",\"plane\":";
        json_string(out, p.plane);
        out += ",\"weapon\":";
        json_string(out, p.weapon);
        out += ",\"airfield\":" + std::to_string(p.airfield) + ",\"status\":";
        json_string(out, p.status);
        out += ",\"tag\":";
        json_string(out, p.tag);
        out += "}";
    }
    out += "\n]}\n";
    return out;
}

void scores_refresh(ScoresCache& cache, int64_t now_ms, const ScoresReader& reader,
                    const std::string& icon, const std::string& font) {
    assert(reader);
    // The last test handles a clock that went back: the negative age would otherwise pass as fresh
    // until the clock caught up.
    if (cache.read && now_ms - cache.read_ms < kScoresEveryMs && now_ms >= cache.read_ms) return;
    // Marked before the reader runs, so a failing reader also waits out the interval.
    cache.read = true;
    cache.read_ms = now_ms;
    Scores s;
    if (!reader(s)) {
        // After a failure the old answers go too, rather than being served stale.
        cache.html.reset();
        cache.json.reset();
        return;
    }
    // Both forms come from the same reading. New strings replace the old ones, so a holder of an
    // earlier pointer keeps its text unchanged.
    cache.html = std::make_shared<const std::string>(scores_html(s, icon, font));
    cache.json = std::make_shared<const std::string>(scores_json(s));
}

}  // namespace skyhost
