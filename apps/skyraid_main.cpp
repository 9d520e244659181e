// skyraid: the door game, started by a node host for one caller.
#include "session/session.h"

int main(int argc, char** argv) {
    return session_start(argc, argv);
}
