// The one copy of the JSON library's instantiations that every other file uses (see the header).
#define QUORVEL_JSON_INSTANTIATE
#include "util/json_instances.hpp"

QUORVEL_JSON_INSTANCES(template)
