// The jet shop and the arms shop: each scenario runs in both shops, with
// each shop's own texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// Drives both shops with scripted input lines and compares the exact text shown, the pilot in
// memory and the account file. A row of kShops ties a shop's command to the pilot field it trades,
// its catalog and its texts, so that one test body can loop over both shops. A trading scenario
// first calls start, which resets the global pilot and deletes the account file, then run, and
// only then looks at game.current_pilot, saved() and on_disk(). Expected screens are joined from
// T, price_list and bought in the order the shop prints them.
struct ShopCase {
    const char* name;
    int (*run)();
    // A pointer to member, so game.current_pilot.*shop.item reads or writes the jet in one row and
    // the weapon in the other. The value is a catalog index from 0, one less than the number the
    // player types.
    int16_t PilotRecord::*item;
    const CatalogEntry* catalog;
    // Raw formats with their colour codes. A null entry is a text that shop does not have, such as
    // text 4 of the jet shop, and must not be passed to T.
    const char* t[16];  // T1..T15; t[0] unused
};

// BuyingWithNoCash picks the shops by position, so the jet shop must stay first and the arms shop
// second.
const ShopCase kShops[] = {
    {"jet shop",
     cmd_jet_shop,
     &PilotRecord::jet,
     game.jet_catalog,
     {nullptr, "\r\r^2(^3JS - SRC^2)^4: ^2", "\n^3Commands^4:^3 Quit, Buy, Sell, List.",
      "\r^3You must purchase a new jet first.", nullptr,
      "\r\r^3You currently have ^5$%lu ^3to purchase your new jet.",
      "\rWhich jet do you wish to purchase? ^2", "\r^3Enter a valid number between 1 and 15\r^0",
      "\r\r^3A %s will cost you ^5%u^3, is this acceptable? ^2",
      "\r^3You cannot afford that plane.", "\r^3Congratulations, you may now fly off your new %s.",
      "\r^3Error on account update, %s", "\r^3You can sell your %s for ^5$%u^3.",
      "\rIs this acceptable? ^2", "\r^3You collect ^5$%u^3 for your jet.",
      "\r^3Error on account update, %s."}},
    {"arms shop",
     cmd_arms_shop,
     &PilotRecord::weapon,
     game.weapon_catalog,
     {nullptr, "\r\r^2(^3AS - SRC^2)^4: ^2", "\r^3Commands^2: ^3Quit, Buy, Sell, List.",
      "\r^3You must purchase a new weapons system first.^0",
      "\r^3You dont have any cash to buy anything.",
      "\r\r^3You currently have ^5$%lu ^3to purchase your new weapons system.",
      "\rWhich system do you wish to purchase? ^2", "\r^3Enter a valid number between 1 and 15\r^0",
      "\r\r^3A %s will cost you ^5$%u^3, is this acceptable? ^2",
      "\r^3You cannot afford that system.^0",
      "\r^3Congratulations, your %s is now armed with a %s.\r^0", "\r^3Error on account update, %s",
      "\r^3You can sell your %s for ^5$%u^3.", "\rIs this acceptable? ^2",
      "\r^3You collect ^5$%u ^3for your weapons system.", "\r^3Error on account update, %s."}},
};

bool is_arms(const ShopCase& shop) {
    return shop.item == &PilotRecord::weapon;
}

// The price-list screen of a plain node.
std::string price_list(const CatalogEntry* catalog) {
    const std::string rule(78, '-');
    std::string s = "\r\r" + rule + "\r" +
                    plain("  ^3#    Strength       Price                         Name") + "\r" +
                    rule + "\r";
    // Index i is listed as number i + 1, so index 14 shows as 15. The count must agree with the
    // range 1 to 15 named in text 7.
    for (int i = 0; i < 15; i++)
        s += plain(fmt(" ^3%-2d       %-2d          %-10u     %-32s\r", i + 1, catalog[i].strength,
                       static_cast<unsigned>(catalog[i].price), catalog[i].name));
    return s;
}

struct ShopsFixture : DoorFixture {
    // A fresh pilot with no account file on disk, so that a save shows.
    void start(const ShopCase& shop, int16_t owned, uint32_t cash) {
        // A missing file is no error for remove. FailedSavesAreLogged depends on that, as it
        // deletes the whole USERS directory before it calls start.
        std::filesystem::remove(dir.file("USERS/00000042.ACC"));
        game.current_pilot = PilotRecord{};
        game.current_pilot.pilot_number = 42;
        set_field(game.current_pilot.call_sign, kCallSignWidth, "Maverick");
        game.current_pilot.airfield = 1;
        game.current_pilot.hit_points = 10;
        game.current_pilot.jet = 3;
        game.current_pilot.weapon = 3;
        // Must come after both items are set to 3: it overwrites the traded one, and the other
        // keeps its 3 for BuyingTheItemOwnedChargesAgain to check.
        game.current_pilot.*shop.item = owned;
        game.current_pilot.cash = cash;
    }
    // This name hides DoorFixture::run, so the body has to name the base class to reach it.
    std::string run(const ShopCase& shop, const std::vector<std::string>& lines) {
        return DoorFixture::run(shop.run, lines);
    }
};

// Text n of the shop, formatted and shown as a plain node shows it.
template <typename... Args>
std::string T(const ShopCase& shop, int n, Args... args) {
    // The arguments keep the types the caller gives them, so these must fit the format: text 5 has
    // %lu for the cash and takes 500ul, while the prices use %u and take 500u.
    return plain(fmt(shop.t[n], args...));
}

// The arms shop's text names the pilot's jet before the weapon, and that jet is read from the
// pilot at the time of the call. The jet shop's text takes just the new jet's name.
std::string bought(const ShopCase& shop, int index) {
    const char* name = shop.catalog[index].name;
    return is_arms(shop) ? T(shop, 10, game.jet_catalog[game.current_pilot.jet].name, name)
                         : T(shop, 10, name);
}
}  // namespace

TEST_F(ShopsFixture, HelpListAndOtherLines) {
    for (const ShopCase& shop : kShops) {
        SCOPED_TRACE(shop.name);
        start(shop, 3, 500);
        // Eight lines bring eight prompts. A command matches in upper or lower case but only as
        // the whole line, so "buy " with its trailing blank and SELLX do no more than an empty
        // line does: the prompt comes again.
        EXPECT_EQ(run(shop, {"help", "HELP", "LIST", "buy ", "SELLX", "", "?", "quit"}),
                  T(shop, 1) + T(shop, 2) + T(shop, 1) + T(shop, 2) + T(shop, 1) +
                      price_list(shop.catalog) + "\r\r" + T(shop, 1) + T(shop, 1) + T(shop, 1) +
                      T(shop, 1) + T(shop, 1));
        EXPECT_EQ(game.current_pilot.cash, 500u);
        EXPECT_FALSE(saved());  // QUIT does not save
    }
}

TEST_F(ShopsFixture, SellThenQuitIsRefusedUntilAPurchase) {
    for (const ShopCase& shop : kShops) {
        SCOPED_TRACE(shop.name);
        // Index 5 sells for half its price, 500. Answer 2 then buys index 1 for 100, which leaves
        // 400.
        start(shop, 5, 0);  // price 1000
        const CatalogEntry* c = shop.catalog;
        // The script needs no QUIT after the last YES, because a purchase ends the shop.
        std::string shown = run(shop, {"SELL", "yes", "QUIT", "Quit", "BUY", "2", "YES"});
        EXPECT_EQ(shown, T(shop, 1) + T(shop, 12, c[5].name, 500u) + T(shop, 13) +
                             T(shop, 14, 500u) + T(shop, 1) + T(shop, 3) + T(shop, 1) + T(shop, 3) +
                             T(shop, 1) + price_list(c) + T(shop, 5, 500ul) + T(shop, 6) +
                             T(shop, 8, c[1].name, 100u) + bought(shop, 1));
        EXPECT_EQ(game.current_pilot.*shop.item, 1);
        EXPECT_EQ(game.current_pilot.cash, 400u);
        ASSERT_TRUE(saved());
        // The sale has already saved index 0 and 500 in cash, so these values show that the
        // purchase saved again.
        EXPECT_EQ(on_disk().*shop.item, 1);
        EXPECT_EQ(on_disk().cash, 400u);
    }
}

TEST_F(ShopsFixture, SellThenAnEmptyAnswerLeavesWithTheFirstItem) {
    for (const ShopCase& shop : kShops) {
        SCOPED_TRACE(shop.name);
        start(shop, 5, 0);
        // After the sale the pilot holds index 0 and QUIT is refused, yet an empty answer to the
        // question which item to buy still ends the shop.
        std::string shown = run(shop, {"SELL", "YES", "QUIT", "BUY", ""});
        // Comparing the tail shows that nothing is printed after that question.
        EXPECT_EQ(shown.substr(shown.size() - T(shop, 6).size()), T(shop, 6));
        EXPECT_EQ(game.current_pilot.*shop.item, 0);
        EXPECT_EQ(game.current_pilot.cash, 500u);
        ASSERT_TRUE(saved());  // by the sale
        EXPECT_EQ(on_disk().*shop.item, 0);
        EXPECT_EQ(on_disk().cash, 500u);
    }
}

TEST_F(ShopsFixture, AnswersToWhichItem) {
    struct Case {
        // The answer counts as a number when its first character is a digit, and whatever follows
        // the digits is ignored: "7abc" buys number 7, which is index 6. A leading blank, sign or
        // return makes it no number at all.
        const char* answer;
        // After a refused number the shop prompts for a command again, so that script ends with
        // QUIT. An answer that leaves ends the shop, so its script stops there.
        enum { buys_index_6, refused, leaves } outcome;
    } cases[] = {
        {"7", Case::buys_index_6},
        {"07", Case::buys_index_6},
        {"7 more", Case::buys_index_6},
        {"7abc", Case::buys_index_6},
        {"0", Case::refused},
        {"16", Case::refused},
        {"65543", Case::refused},       // 7 when held as 16 bits
        {"4294967303", Case::refused},  // 7 when held as 32 bits
        {"99999999999999999999999", Case::refused},
        {"", Case::leaves},
        {" 7", Case::leaves},
        {"x", Case::leaves},
        {"+7", Case::leaves},
        {"-7", Case::leaves},
        {"\r7", Case::leaves},
    };
    for (const ShopCase& shop : kShops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << shop.name << " answer '" << c.answer << "'");
            start(shop, 3, 1500);  // exactly the price of index 6
            const CatalogEntry* c6 = &shop.catalog[6];
            std::string head =
                T(shop, 1) + price_list(shop.catalog) + T(shop, 5, 1500ul) + T(shop, 6);
            switch (c.outcome) {
                case Case::buys_index_6:
                    EXPECT_EQ(run(shop, {"BUY", c.answer, "YES"}),
                              head + T(shop, 8, c6->name, 1500u) + bought(shop, 6));
                    EXPECT_EQ(game.current_pilot.*shop.item, 6);
                    // 1500 - 1500 = 0: cash equal to the price is enough.
                    EXPECT_EQ(game.current_pilot.cash, 0u);
                    EXPECT_TRUE(saved());
                    break;
                case Case::refused:
                    EXPECT_EQ(run(shop, {"BUY", c.answer, "QUIT"}), head + T(shop, 7) + T(shop, 1));
                    EXPECT_EQ(game.current_pilot.*shop.item, 3);
                    EXPECT_EQ(game.current_pilot.cash, 1500u);
                    EXPECT_FALSE(saved());
                    break;
                case Case::leaves:
                    EXPECT_EQ(run(shop, {"BUY", c.answer}), head);
                    EXPECT_EQ(game.current_pilot.*shop.item, 3);
                    EXPECT_EQ(game.current_pilot.cash, 1500u);
                    EXPECT_FALSE(saved());
                    break;
            }
        }
    }
}

TEST_F(ShopsFixture, DeclinedOrTooDearChangesNothing) {
    for (const ShopCase& shop : kShops) {
        SCOPED_TRACE(shop.name);
        const CatalogEntry* c = shop.catalog;
        // 1499 is one dollar short of the 1500 that index 6 costs.
        std::string head = T(shop, 1) + price_list(c) + T(shop, 5, 1499ul) + T(shop, 6);
        start(shop, 3, 1499);
        EXPECT_EQ(run(shop, {"BUY", "7", "no", "QUIT"}),
                  head + T(shop, 8, c[6].name, 1500u) + T(shop, 1));
        start(shop, 3, 1499);
        // The offer of text 8 comes even when the cash is too low; the cash is checked only after
        // YES, which brings text 9 and a new prompt.
        EXPECT_EQ(run(shop, {"BUY", "7", "YES", "QUIT"}),
                  head + T(shop, 8, c[6].name, 1500u) + T(shop, 9) + T(shop, 1));
        EXPECT_EQ(game.current_pilot.*shop.item, 3);
        EXPECT_EQ(game.current_pilot.cash, 1499u);
        start(shop, 3, 1499);
        // Consent must be the whole line, so "YES please" declines the sale of index 3 at 200.
        EXPECT_EQ(run(shop, {"SELL", "YES please", "QUIT"}),
                  T(shop, 1) + T(shop, 12, c[3].name, 200u) + T(shop, 13) + T(shop, 1));
        EXPECT_EQ(game.current_pilot.*shop.item, 3);
        EXPECT_EQ(game.current_pilot.cash, 1499u);
        EXPECT_FALSE(saved());
    }
}

TEST_F(ShopsFixture, BuyingWithNoCash) {
    // The arms shop refuses at once; the jet shop lists and sells entry 0 for $0.
    const ShopCase& jets = kShops[0];
    const ShopCase& arms = kShops[1];
    start(arms, 3, 0);
    EXPECT_EQ(run(arms, {"BUY", "QUIT"}), T(arms, 1) + T(arms, 4) + T(arms, 1));
    EXPECT_FALSE(saved());
    start(jets, 3, 0);
    EXPECT_EQ(run(jets, {"BUY", "1", "YES"}), T(jets, 1) + price_list(game.jet_catalog) +
                                                  T(jets, 5, 0ul) + T(jets, 6) +
                                                  T(jets, 8, "Hell-Cat", 0u) + bought(jets, 0));
    EXPECT_EQ(game.current_pilot.jet, 0);
    EXPECT_EQ(game.current_pilot.cash, 0u);
    EXPECT_TRUE(saved());
    // With $1 the arms shop lets the pilot buy entry 0 as well.
    start(arms, 3, 1);
    // Entry 0 is free, so the dollar serves only to pass the arms shop's check for cash and is
    // still there afterwards.
    run(arms, {"BUY", "1", "YES"});
    EXPECT_EQ(game.current_pilot.weapon, 0);
    EXPECT_EQ(game.current_pilot.cash, 1u);
}

TEST_F(ShopsFixture, SalePrices) {
    struct Case {
        int16_t owned;
        uint32_t cash;
        // Half the catalog price, so 2500 gives 1250.
        unsigned sale;
        // The sum is capped, not wrapped: 4294960000 + 30000 is 4294990000, which would come out
        // as 22704 in 32 bits.
        uint32_t cash_after;
    } cases[] = {
        {0, 77, 0, 77},                         // the first item sells for $0
        {1, 0, 50, 50},                         // 100
        {8, 10, 1250, 1260},                    // 2500
        {14, 5, 30000, 30005},                  // 60000
        {14, 4294960000u, 30000, 4294967295u},  // cash stops at its largest value
        {20, 9, 30000, 30009},                  // a damaged index sells as the nearest entry
        {-4, 9, 0, 9},
    };
    // Every case must end with cash above 0. With none, the arms shop would refuse BUY before it
    // asks which item, and the empty answer could not leave the shop.
    for (const ShopCase& shop : kShops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << shop.name << " owned " << c.owned);
            start(shop, c.owned, c.cash);
            // Indexing the catalog directly with 20 or -4 would read outside it; catalog_entry
            // gives the entries at 14 and 0 instead.
            const char* name = catalog_entry(shop.catalog, c.owned).name;
            // QUIT is refused after every sale, even one for $0; an empty
            // answer to the list then leaves.
            std::string shown = run(shop, {"SELL", "YES", "QUIT", "BUY", ""});
            std::string sale = T(shop, 1) + T(shop, 12, name, c.sale) + T(shop, 13) +
                               T(shop, 14, c.sale) + T(shop, 1) + T(shop, 3);
            EXPECT_EQ(shown.substr(0, sale.size()), sale);
            EXPECT_EQ(game.current_pilot.*shop.item, 0);
            EXPECT_EQ(game.current_pilot.cash, c.cash_after);
            EXPECT_TRUE(saved());
        }
    }
}

TEST_F(ShopsFixture, BuyingTheItemOwnedChargesAgain) {
    for (const ShopCase& shop : kShops) {
        SCOPED_TRACE(shop.name);
        // Answer 9 is index 8 at 2500, and 6000 - 2500 = 3500. The old item is not taken in part
        // payment, or its 1250 would show in the cash.
        start(shop, 8, 6000);
        run(shop, {"buy", "9", "Yes"});
        EXPECT_EQ(game.current_pilot.*shop.item, 8);
        EXPECT_EQ(game.current_pilot.cash, 3500u);
        EXPECT_EQ(is_arms(shop) ? game.current_pilot.jet : game.current_pilot.weapon,
                  3);  // the other item
    }
}

TEST_F(ShopsFixture, FailedSavesAreLogged) {
    for (const ShopCase& shop : kShops) {
        SCOPED_TRACE(shop.name);
        // The whole log is compared below, so lines from the shop before must not remain in it.
        std::filesystem::remove(dir.file("SKYRAID.ERR"));
        // With no USERS directory the account file cannot be created, so the saves after the sale
        // and after the purchase both fail.
        std::filesystem::remove_all(dir.file("USERS"));
        start(shop, 5, 100);
        run(shop, {"SELL", "YES", "BUY", "2", "YES"});
        EXPECT_EQ(game.current_pilot.*shop.item, 1);
        // A failed save does not undo the trade in memory: 100 + 500 - 100 = 500.
        EXPECT_EQ(game.current_pilot.cash, 500u);
        const std::string path = dir.path() + "USERS/00000042.ACC";
        // The log keeps the colour codes and the leading return, so the texts go through fmt and
        // not T. Text 15, with its full stop, belongs to the sale and text 11 to the purchase.
        EXPECT_EQ(dir.read("SKYRAID.ERR"),
                  fmt(shop.t[15], path.c_str()) + "\n" + fmt(shop.t[11], path.c_str()) + "\n");
        std::filesystem::create_directory(dir.file("USERS"));
    }
}

TEST_F(ShopsFixture, PriceListRows) {
    build_catalog();
    show_price_list(game.jet_catalog);
    // This local hides the helper plain() for the rest of the test. Draining here also keeps the
    // plain screen out of the box screen checked below.
    std::string plain = host->drain();
    EXPECT_EQ(plain.find("\r\r" + std::string(78, '-') + "\r"), 0u);
    // The name is padded to 32 characters: F-15c Eagle has 11, so 21 blanks follow before the
    // return.
    EXPECT_NE(plain.find(" 15       20          60000          F-15c Eagle" + std::string(21, ' ') +
                         "\r"),
              std::string::npos);
    host->tables().set_graphics(1, 1);
    door_link.ansi = 1;
    show_price_list(game.weapon_catalog);
    std::string box = host->drain();
    // 1 + 76 + 1 characters make 78, the width of the hyphen rule.
    std::string rule = "\xC4" + std::string(76, '\xCD') + "\xC4";
    EXPECT_NE(box.find("\033[0;1;40;34m" + rule + "\r"), std::string::npos);
    EXPECT_NE(box.find("Sidewinder Model \"A\""), std::string::npos);
    // The strengths of the two catalogs differ at some indices, here 7 against 6 and 14 against
    // 15, so neither catalog can stand in for the other.
    EXPECT_EQ(game.weapon_catalog[5].strength, 7);
    EXPECT_EQ(game.jet_catalog[5].strength, 6);
    EXPECT_EQ(game.weapon_catalog[11].strength, 14);
    EXPECT_EQ(game.jet_catalog[11].strength, 15);
}
