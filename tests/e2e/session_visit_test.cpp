#include <gtest/gtest.h>

#include "tests/scripted_host.h"

TEST(Visit, EnlistAndQuit) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for("Please enter your call sign > ");
    host.type("Maverick");
    host.type("a");
    host.type("b");
    host.type("c");
    host.type("d");
    host.wait_for("(AF - SRC)");
    host.type("quit");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(dir.read("USERS/00000042.ACC").size(), 416u);

}
