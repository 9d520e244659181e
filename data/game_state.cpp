/*
 * Defines the game's single state record, filled by its member initializers.
 */
#include "data/game_state.h"

GameState game;
