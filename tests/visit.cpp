/*
 * Lets an end-to-end test act as one caller. A `Visit` writes the pilot's account, starts the host
 * and reads up to the main prompt; after that each command is typed and its output collected up to
 * the next prompt. `find_seed` picks a seed whose rolls suit the test, to be passed on through
 * `node`.
 */
#include "tests/visit.h"

#include <gtest/gtest.h>

#include <cstring>

const char* const kMainPrompt = "\r\r(AF - SRC): ";

uint32_t find_seed(const std::function<bool(Generator&)>& wanted) {
    for (uint32_t seed = 1; seed < 200000; seed++) {
        // Each seed gets a fresh generator, because `wanted` advances the state as it draws.
        Generator g{seed};
        if (wanted(g)) return seed;
    }
    ADD_FAILURE() << "no seed gives the wanted rolls";
    return 1;
}

HostOptions node(int number, const std::string& user, const std::string& handle,
                 const std::string& account, const std::string& seed) {
    HostOptions o;
    o.node = number;
    o.user_name = user;
    o.handle = handle;
    o.account = account;
    o.seed = seed;
    return o;
}

Visit::Visit(const TempGameDir& dir, const PilotRecord& pilot, HostOptions options,
             std::shared_ptr<HostTables> tables)
    : host(dir.path(), std::move(tables), std::move(options)) {
    write_account(dir, pilot);
    host.start();
    arrival = host.wait_for(kMainPrompt);
}

std::string Visit::answer(const std::string& line, const char* until) {
    host.type(line);
    return host.wait_for(until);
}

std::string Visit::command(const std::string& line) {
    std::string out = answer(line);
    return out.substr(0, out.size() - strlen(kMainPrompt));
}

int Visit::quit() {
    host.type("QUIT");
    return host.wait_exit();
}
