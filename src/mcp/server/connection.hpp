#pragma once

// One accepted TCP connection of the MCP server. It reads requests one after the other; a GET
// /sse turns it into that session's event stream for the rest of its life.

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "mcp/server/core.hpp"

namespace quorvel::mcp::server {

// Starts serving the connection on its own strand.
void serve_connection(boost::asio::ip::tcp::socket socket, const std::shared_ptr<ServerCore>& core);

}  // namespace quorvel::mcp::server
