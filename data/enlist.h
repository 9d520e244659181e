// Enlistment of a new pilot.
#pragma once

// 1 with the new pilot saved (or its failed save logged); 0 when the
// caller leaves during enlistment (QUIT at the call sign included), with
// `enlisting` still set: nothing of the unfinished pilot is written.
[[nodiscard]] int enlist_pilot();
