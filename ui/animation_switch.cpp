#include "ui/animation_switch.h"

std::atomic<int> AnimationsEnabled{1};
