// The public scoreboard of the web front door: GET /scores is the roster
// as LIST shows it (its heading, rows, order and colours, at most 80
// columns) as an HTML page, GET /scores.json the same pilots as JSON. The
// roster is read by a reader the serve mode gives (modes/scores.cpp reads
// it as skyhost scores does, through the game's account scan and roster
// rows, which net/ does not link); the web thread calls it at most once
// every kScoresEveryMs, and between two reads every request gets the
// answers of the last. Everything a pilot's record holds reaches the page
// as text: HTML and JSON escaped, control bytes gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skyhost {

constexpr int64_t kScoresEveryMs = 5000;

// One pilot of the roster, as the reader gives it (UTF-8, no control bytes).
struct ScoresPilot {
    std::string call_sign, plane, weapon, status;  // status: "Alive" or "Dead"
    int airfield = 0;
    std::string tag;  // the member BBS's tag for a pilot of a door-server hub, "" for none
};

// The roster, as the reader gives it.
struct Scores {
    // As a terminal shows it: UTF-8 text with the game's colours as SGR
    // sequences (ESC [ ... m), a '\n' after each line, the heading first.
    std::string screen;
    std::vector<ScoresPilot> pilots;  // in the roster's order
};

// Reads the roster into `out` (empty on entry); 1 when it was read, 0 when
// the accounts cannot be read. Called in the web thread.
using ScoresReader = std::function<int(Scores& out)>;

// The answers of the last read, shared with the connections that send them.
struct ScoresCache {
    int64_t read_ms = 0;
    bool read = false;                        // read at least once
    std::shared_ptr<const std::string> html;  // nullptr when the last read failed
    std::shared_ptr<const std::string> json;
};

// Reads the roster again when the last read is kScoresEveryMs old or more
// (or there was none): at most one read per kScoresEveryMs, however often it
// is called. `icon` and `font` are the page's served names, for the HTML.
void scores_refresh(ScoresCache& cache, int64_t now_ms, const ScoresReader& reader,
                    const std::string& icon, const std::string& font);

// Pure rules, on any thread.
//
// The HTML page of `s`: its screen in a <pre>, each colour a class.
std::string scores_html(const Scores& s, const std::string& icon, const std::string& font);
// {"pilots":[{"call_sign":...,"plane":...,"weapon":...,"airfield":N,"status":...,"tag":...}]}
std::string scores_json(const Scores& s);

}  // namespace skyhost
