#pragma once

// Nearly every source file uses the JSON library, and each one used to compile its own copy of
// the library's value type, parser and serializer (the same code, instantiated hundreds of times
// and dropped again by the linker). Declaring these instantiations extern makes every file use
// the one copy that json_instances.cpp compiles. The build puts json_shim/ first on the include
// path, whose <nlohmann/json.hpp> includes the library and then this header; a file compiled
// without it still builds, only slower.

#include <nlohmann/json.hpp>

#include <string>

// X(template) for the instantiation, X(extern template) for the declarations.
#define QUORVEL_JSON_INSTANCES(X)                                                                                 \
  X class nlohmann::basic_json<>;                                                                                 \
  X class nlohmann::basic_json<nlohmann::ordered_map>;                                                            \
  X class nlohmann::detail::serializer<nlohmann::json>;                                                           \
  X class nlohmann::detail::serializer<nlohmann::ordered_json>;                                                   \
  X class nlohmann::detail::output_string_adapter<char, std::string>;                                             \
  X class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                                  \
  X class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                                         \
  X class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;                                          \
  X class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;                                 \
  X class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;         \
  X class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;        \
  X class nlohmann::detail::lexer<nlohmann::json,                                                                 \
                                  nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;         \
  X class nlohmann::detail::parser<nlohmann::json,                                                                \
                                   nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;        \
  X class nlohmann::detail::lexer<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  X class nlohmann::detail::parser<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>;\
  X class nlohmann::detail::lexer<nlohmann::ordered_json,                                                         \
                                  nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;         \
  X class nlohmann::detail::parser<nlohmann::ordered_json,                                                        \
                                   nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

#ifndef QUORVEL_JSON_INSTANTIATE
#define QUORVEL_JSON_EXTERN extern template
QUORVEL_JSON_INSTANCES(QUORVEL_JSON_EXTERN)
#undef QUORVEL_JSON_EXTERN
#endif
