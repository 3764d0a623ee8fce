#include "hooks.h"

// wux's own hooks: nothing happens at any of the points.

void hook_before_load() {}

void hook_before_split() {}

void hook_key(int) {}

void hook_in_take_back() {}

void hook_before_refresh() {}

void hook_deadline_passed(long long) {}
