#pragma once

// The JSON library's own header, then the declaration that its common instantiations are compiled
// once (util/json_instances.cpp). This folder comes first on the include path, so every file that
// includes the library gets the declaration, and a file that does not use JSON does not parse it.

#include_next <nlohmann/json.hpp>

#include "util/json_instances.hpp"
