/*
 * Holds the single link record, which starts with its members' default values.
 */
#include "link/door_link.h"

DoorLink door_link;
