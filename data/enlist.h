// Enlistment of a new pilot.
#pragma once

void enlist_pilot();
