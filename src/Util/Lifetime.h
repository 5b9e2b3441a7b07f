#pragma once

/// Marks a global that the pool's threads use. It is built before the library's other globals and destroyed
/// after them, so it is still there while their destructors stop those threads.
#define HALMORA_DESTROYED_LAST [[gnu::init_priority(101)]]
